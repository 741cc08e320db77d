#!/usr/bin/python3
"""Starts the real application under Xvfb, finds its window, takes a
screenshot and closes the window through the window manager's close
protocol, as a user's close button would; the process must exit 0.

It runs twice with a scratch home folder: the first run starts without
preferences and must store the reference; the second starts with the
reference switched off and a member the program does not know, and must keep
both.

Usage: gui_smoke.py <Tessivo binary> <output folder> [tab ...]
Each extra argument names a tab to click and photograph as well (for looking
at the pages; the test itself photographs only the opening page).
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

binary, outdir = sys.argv[1], sys.argv[2]
extra_tabs = sys.argv[3:]
os.makedirs(outdir, exist_ok=True)


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def start_xvfb():
    """Xvfb on a free display well away from :0, which headless programs
    fall back to and other runs of this test may be using at the same time."""
    for number in random.sample(range(200, 3000), 40):
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "1280x1024x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and xvfb.poll() is None:
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                return xvfb, ":%d" % number
            time.sleep(0.05)
        if xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait()
    fail("Xvfb did not start on any display tried")


def find_window(env, timeout=30.0):
    """The visible window titled "Tessivo" once it has its content's size.
    Searched afresh each time: the window may be re-created while the
    program starts (native title bar), so an early id can go stale."""
    deadline = time.time() + timeout
    seen = ""
    while time.time() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessivo$"],
                             env=env, capture_output=True, text=True).stdout.split()
        for wid in ids:
            geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], env=env,
                                      capture_output=True, text=True).stdout
            seen = geometry.strip() or seen
            if "Geometry: 940x860" in geometry:
                print(geometry.strip())
                return int(wid)
        time.sleep(0.2)
    fail("no 940 x 860 window titled Tessivo appeared (last seen: %r)" % seen)


def screenshot(env, name):
    path = os.path.join(outdir, name)
    subprocess.run(["import", "-window", "root", path], env=env, check=True)
    return path


def send_close(env, wid):
    """What a window manager sends when the user presses the close button."""
    d = display.Display(env["DISPLAY"])
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    window = d.create_resource_object("window", wid)
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.sync()
    d.close()


def run_once(env, home, label, tabs=()):
    proc = subprocess.Popen([binary], env=env)
    try:
        wid = find_window(env)
        time.sleep(1.5)  # let the Settings page decide its notice, as a user would see it
        shot = screenshot(env, label + ".png")
        print("screenshot", shot)
        for tab in tabs:
            x, y = tab_positions[tab]
            wid = find_window(env, timeout=5)
            subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"],
                           env=env, check=True)
            time.sleep(0.7)
            print("screenshot", screenshot(env, label + "-" + tab.replace(" ", "_") + ".png"))

        # JUCE may replace the native window once while starting, so the id
        # is looked up again right before the close request.
        code = None
        for _ in range(4):
            send_close(env, find_window(env, timeout=5))
            try:
                code = proc.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                print("close request not answered within 5 s; asking again")
        if code is None:
            raise subprocess.TimeoutExpired(binary, 20)
    except subprocess.TimeoutExpired:
        if os.environ.get("TESSIVO_SMOKE_GDB"):
            subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"])
        proc.kill()
        fail("the program did not exit after the close request")
    if code != 0:
        fail("exit status %d" % code)
    prefs = os.path.join(home, ".config", "Corvane Studio", "Tessivo", "prefs.json")
    if not os.path.isfile(prefs):
        fail("no preferences file at " + prefs)
    with open(prefs, "rb") as f:
        raw = f.read()
    return json.loads(raw.decode("utf-8")), raw


# Tab centres in window coordinates (bar 46 px, tab bar 30 px below it).
tab_positions = {
    "Cabinet IR": (40, 61),
    "Harmonic Kernels": (146, 61),
    "Blend IRs": (249, 61),
    "Manual": (316, 61),
    "Settings": (377, 61),
}

xvfb, disp = start_xvfb()
home = tempfile.mkdtemp(prefix="tessivo_smoke_home_")
try:
    # JUCE only registers for the close protocol when these atoms exist.
    d = display.Display(disp)
    d.intern_atom("WM_PROTOCOLS")
    d.intern_atom("WM_DELETE_WINDOW")
    d.sync()
    d.close()

    env = dict(os.environ, DISPLAY=disp, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)

    first, raw = run_once(env, home, "first-start", extra_tabs)
    if "ref_ir_path" not in first:
        fail("the reference was not stored: %r" % first)
    print("stored reference:", repr(first["ref_ir_path"]))
    if b"\n" in raw.replace(b"\r\n", b""):
        fail("preferences file has bare line feeds")

    prefs = os.path.join(home, ".config", "Corvane Studio", "Tessivo", "prefs.json")
    with open(prefs, "w") as f:
        json.dump({"ref_ir_path": "", "kept_for_later": [1, 2]}, f)
    second, _ = run_once(env, home, "second-start")
    if second.get("ref_ir_path") != "" or second.get("kept_for_later") != [1, 2]:
        fail("restart did not keep the stored values: %r" % second)
    print("PASS")
finally:
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(home, ignore_errors=True)
