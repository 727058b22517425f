-- Hyprland's configuration in the test machine (Lua: 0.57 and later read nothing else). Every
-- frame is drawn by the CPU there, and that CPU is emulated: no animations, blur, shadows or
-- colour management, so that the compositor keeps up with the browser.
-- Two outputs side by side in a mode that both offer (the second one, switched on by the kernel's
-- command line, prefers no mode and would otherwise get its largest, 5120x2160).
hl.monitor({ output = "Virtual-1", mode = "1024x768@60", position = "0x0", scale = 1 })
hl.monitor({ output = "Virtual-2", mode = "1024x768@60", position = "1024x0", scale = 1 })
hl.config({
    general = { gaps_in = 0, gaps_out = 0, border_size = 1 },
    decoration = { rounding = 0, shadow = { enabled = false }, blur = { enabled = false } },
    animations = { enabled = false },
    render = { cm_enabled = false },
    debug = { disable_logs = false, disable_time = false, enable_stdout_logs = true },
    misc = { force_default_wallpaper = 0, disable_hyprland_logo = true, disable_splash_rendering = true },
})
