-- Extra autostart processes.
-- o.launch_on_start("my-service")

-- TAVELO BEGIN
hl.on("hyprland.start", function()
  hl.exec_cmd("/opt/pos/tavelo")
end)
-- TAVELO END
