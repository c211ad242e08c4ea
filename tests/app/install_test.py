#!/usr/bin/python3
"""The installed program, away from its build and source trees.

`cmake --install` with DESTDIR and a prefix of its own, then (when the
package tools are there) the Debian package of scripts/package unpacked into
a scratch root. Each is checked for its files (the desktop entry and the
metainfo through their validators, the icon in every size, the manual page),
and its `talvo --headless` is started against the fake dish on loopback and
makes a PDF report with the helper it carries, writes a login entry that
points at itself, and quits with status 0.

usage: install_test.py BUILD_DIR SOURCE_DIR FAKE_DEVICE
"""
import gzip
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

APP_ID = "com.talvoapp.pro"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
# Packages only a build or the test suite needs: never what the package depends on.
NOT_RUNTIME = ["-dev", "googletest", "chromium", "xvfb", "clang", "cmake", "gpsd", "dunst", "python3"]

build_dir, source_dir, fake_device = (os.path.abspath(a) for a in sys.argv[1:4])
scratch = tempfile.mkdtemp(prefix="talvo-install-")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=kw.pop("timeout", 300), **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


def check_tree(root, label):
    """The files of an installed tree under `root` (the prefix)."""
    must = [
        "bin/talvo",
        "lib/talvo/typst-helper/helper.js",
        "lib/talvo/typst-helper/package-lock.json",
        "lib/talvo/typst-helper/node_modules/@myriaddreamin/typst-ts-node-compiler/package.json",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        "share/man/man1/talvo.1.gz",
    ]
    if os.path.exists(os.path.join(build_dir, "talvo-desktop.so")):
        must.append("lib/talvo/talvo-desktop.so")
    if shutil.which("rsvg-convert"):
        must += [f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    for rel in must:
        check(os.path.exists(os.path.join(root, rel)), f"{label}: {rel} installed")
    for n in ICON_SIZES:
        png = os.path.join(root, f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")
        if os.path.exists(png):
            check(png_size(png) == (n, n), f"{label}: the {n} px icon is {png_size(png)}")
    # The fonts are in the program itself; the helper's copy of them is not shipped.
    check(not os.path.exists(os.path.join(root, "lib/talvo/typst-helper/node_modules/@expo-google-fonts")),
          f"{label}: no second copy of the report fonts")
    entry = os.path.join(root, f"share/applications/{APP_ID}.desktop")
    r = run(["desktop-file-validate", entry])
    check(r.returncode == 0 and not r.stdout.strip(), f"{label}: desktop-file-validate: {r.stdout}{r.stderr}")
    with open(entry) as f:
        text = f.read()
    for line in ("Exec=talvo", "TryExec=talvo", f"Icon={APP_ID}"):
        check(line + "\n" in text, f"{label}: the menu entry has {line}")
    r = run(["appstreamcli", "validate", "--no-net", os.path.join(root, f"share/metainfo/{APP_ID}.metainfo.xml")])
    check(r.returncode == 0, f"{label}: appstreamcli validate: {r.stdout}{r.stderr}")
    with gzip.open(os.path.join(root, "share/man/man1/talvo.1.gz"), "rt") as f:
        manual = f.read()
    check("@PROJECT_VERSION@" not in manual and ".SH OPTIONS" in manual, f"{label}: the manual page is filled in")
    r = run([os.path.join(root, "bin/talvo"), "--version"])
    check(r.returncode == 0 and r.stdout.startswith("talvo "), f"{label}: --version: {r.returncode} {r.stdout}")


class Headless:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.buf = b""
        self.next_id = 1

    def call(self, cmd, args=None, timeout=30):
        rid = self.next_id
        self.next_id += 1
        line = json.dumps({"id": rid, "window": "main", "cmd": cmd, "args": args or {}}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while b"\n" in self.buf:
                raw, self.buf = self.buf.split(b"\n", 1)
                try:
                    msg = json.loads(raw)
                except ValueError:
                    continue
                if msg.get("id") == rid and "ok" in msg:
                    return msg
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.buf += chunk
        return {"ok": False, "value": f"no answer to {cmd}"}

    def finish(self):
        self.proc.stdin.close()
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = -1
        return code, self.proc.stderr.read().decode(errors="replace")


def check_runs(root, dish, label):
    """The installed program against the fake dish: a PDF and a login entry."""
    home = os.path.join(scratch, label + "-home")
    os.makedirs(os.path.join(home, "Downloads"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TALVO_", "XDG_", "DISPLAY", "WAYLAND"))}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DOWNLOAD_DIR": os.path.join(home, "Downloads"),
        "TALVO_DISH_ADDRESS": dish,
    })
    for name in ("ROUTER_ADDRESS", "ACCOUNT_SERVICE_URL", "PUBLIC_IP_SERVICE_URL", "WEATHER_SERVICE_URL",
                 "GEOCODING_SERVICE_URL", "TLE_SERVICE_URL", "UPDATE_SERVICE_URL", "TILE_SERVICE_URL"):
        env["TALVO_" + name] = "http://127.0.0.1:9"
    binary = os.path.join(root, "bin/talvo")
    app = Headless(binary, env)
    reachable = app.call("is_dish_reachable", timeout=30)
    check(reachable.get("value") is True, f"{label}: the fake dish is reachable: {reachable}")
    fixtures = os.path.join(source_dir, "tests/fixtures/report")
    with open(os.path.join(fixtures, "full-payload.json")) as f:
        payload = json.load(f)
    with open(os.path.join(fixtures, "full-images.json")) as f:
        images = json.load(f)
    answer = app.call("generate_pdf_report",
                      {"payload": payload, "images": images, "sessionName": "Installed", "language": "en"},
                      timeout=120)
    if check(answer.get("ok") is True, f"{label}: generate_pdf_report: {answer}"):
        with open(os.path.join(home, "Downloads", answer["value"]), "rb") as f:
            check(f.read(5) == b"%PDF-", f"{label}: the report is a PDF")
    enabled = app.call("plugin:autostart|enable")
    check(enabled.get("ok") is True, f"{label}: the login entry: {enabled}")
    code, err = app.finish()
    check(code == 0, f"{label}: talvo --headless exited with {code}:\n{err}")
    login = os.path.join(home, "config", "autostart", f"{APP_ID}.desktop")
    if check(os.path.exists(login), f"{label}: the login entry is written"):
        with open(login) as f:
            text = f.read()
        real = os.path.realpath(binary)
        for line in (f"Exec={real} --hidden", f"TryExec={real}", f"Icon={APP_ID}"):
            check(line + "\n" in text, f"{label}: the login entry has {line}:\n{text}")
        r = run(["desktop-file-validate", login])
        check(r.returncode == 0 and not r.stdout.strip(), f"{label}: the login entry validates: {r.stdout}")


def main():
    for tool in ("desktop-file-validate", "appstreamcli"):
        if not shutil.which(tool):
            print(f"{tool} is missing (scripts/setup installs desktop-file-utils and appstream)")
            return 1
    fake = subprocess.Popen([fake_device, "--dish", "127.0.0.1:0", "--router", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        dish = None
        for _ in range(2):
            words = fake.stdout.readline().split()
            if len(words) == 2 and words[0] == "dish":
                dish = "http://" + words[1]
        if not check(dish is not None and dish.startswith("http://127.0.0.1:"), f"the fake dish listens: {dish}"):
            return 1

        # cmake --install with DESTDIR: the prefix is where it will run from, DESTDIR where it is put.
        destdir = os.path.join(scratch, "destdir")
        r = run(["cmake", "--install", build_dir, "--prefix", "/opt/talvo"], env={**os.environ, "DESTDIR": destdir})
        if check(r.returncode == 0, f"cmake --install: {r.stdout}{r.stderr}"):
            root = destdir + "/opt/talvo"
            check_tree(root, "install")
            check_runs(root, dish, "install")

        tools = [t for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "file") if not shutil.which(t)]
        if tools:
            print("no package built: missing", ", ".join(tools))
        else:
            r = run([os.path.join(source_dir, "scripts/package"), os.path.join(scratch, "package")],
                    env={**os.environ, "TALVO_BUILD_DIR": build_dir}, cwd=source_dir)
            if check(r.returncode == 0, f"scripts/package: {r.stdout}{r.stderr}"):
                deb = r.stdout.strip().splitlines()[-1]
                depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
                names = [d.strip().split()[0] for d in depends.replace("|", ",").split(",") if d.strip()]
                for want in ("nodejs", "libc6", "iputils-ping"):
                    check(want in names, f"package: Depends has {want}: {depends}")
                for name in names:
                    check(not any(bad in name for bad in NOT_RUNTIME), f"package: {name} is no runtime package")
                # The Thai font and the panel extension of a stock GNOME Shell
                # (the tray), and a description whose synopsis is said once.
                fields = {f: run(["dpkg-deb", "-f", deb, f]).stdout for f in ("Recommends", "Suggests", "Description")}
                check("fonts-tlwg-loma-otf" in fields["Recommends"], f"package: Recommends {fields['Recommends']}")
                check("gnome-shell-extension-appindicator" in fields["Suggests"],
                      f"package: Suggests {fields['Suggests']}")
                synopsis, *body = fields["Description"].rstrip("\n").split("\n")
                check(body and synopsis.strip() not in body[0] and all(line.startswith(" ") and not
                      line.startswith("  ") for line in body), f"package: Description {fields['Description']!r}")
                contents = run(["dpkg-deb", "-c", deb]).stdout
                for doc in ("copyright", "changelog.gz"):
                    check(f"./usr/share/doc/talvo/{doc}\n" in contents, f"package: no usr/share/doc/talvo/{doc}")
                unpacked = os.path.join(scratch, "unpacked")
                r = run(["dpkg-deb", "-x", deb, unpacked])
                if check(r.returncode == 0, f"dpkg-deb -x: {r.stderr}"):
                    check_tree(unpacked + "/usr", "package")
                    check_runs(unpacked + "/usr", dish, "package")
    finally:
        fake.terminate()
        fake.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
