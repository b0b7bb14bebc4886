#!/usr/bin/env python3
# A GTK 3 window with a text entry and a button, for the text-focus tests: the entry has the
# focus when the window shows ("ready" on standard output); each SIGUSR1 moves the focus to the
# other widget and prints "entry" or "button".
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="focus fixture")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
button = Gtk.Button(label="Bouton")
box.pack_start(entry, False, False, 0)
box.pack_start(button, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def say(line):
    print(line, flush=True)


def toggle():
    if entry.has_focus():
        button.grab_focus()
        say("button")
    else:
        entry.grab_focus()
        say("entry")
    return GLib.SOURCE_CONTINUE


def shown(*_):
    entry.grab_focus()
    say("ready")
    return GLib.SOURCE_REMOVE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, toggle)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: Gtk.main_quit() or False)
window.connect("map-event", lambda *_: GLib.idle_add(shown))
window.show_all()
Gtk.main()
sys.exit(0)
