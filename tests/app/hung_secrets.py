#!/usr/bin/python3
# A secret service that owns its bus name and never answers: what a hung
# credential store looks like to the program.
import time

import dbus

bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets")
print("ready", flush=True)
while True:
    time.sleep(60)
