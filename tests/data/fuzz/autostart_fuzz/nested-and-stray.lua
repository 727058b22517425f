-- mine 1
-- TAVELO END
-- TAVELO BEGIN
-- mine 2
-- TAVELO BEGIN
o.exec_on_start("uwsm-app -- '/opt/my pos/tavelo'")
-- TAVELO END
-- mine 3
-- TAVELO END
-- QUENRICK BEGIN
exec-once = /opt/pos/quenrick
-- QUENRICK END
-- TAVELO BEGIN
