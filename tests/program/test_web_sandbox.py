"""The web process sandbox in the real program. Where the system can make it, the window's web
process (which parses every message) runs inside it and sees none of the user's files, so a page of
the program cannot read a file of the home directory, while the program works as before. Where the
system cannot make it (no new namespaces, as in some containers and CI machines), the program starts
all the same, says so once on standard error and shows its page, never a blank window."""
import os
import signal
import subprocess
import unittest

from harness import DesktopSession, PROGRAM, SIGN_IN_SHOWN, wait_for

NOTICE = "Pelora Mail: web pages run without the web process sandbox"
SECRET_TEXT = "the user's private notes"

# What a page of the program gets when it tries to read a file of the home directory: through a
# frame, a fetch and a request. Answers the texts it could read.
READ_HOME_FILE = """
    const url = 'file://' + args[0];
    const got = [];
    const frame = document.createElement('iframe');
    const loaded = new Promise((resolve) => { frame.onload = resolve; frame.onerror = resolve; });
    frame.src = url;
    document.body.append(frame);
    await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 5000))]);
    try { got.push(frame.contentDocument?.body?.textContent ?? ''); } catch { /* not readable */ }
    frame.remove();
    try { got.push(await (await fetch(url)).text()); } catch { /* refused */ }
    await new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.onloadend = () => { got.push(request.responseText); resolve(); };
      try { request.open('GET', url); request.send(); } catch { resolve(); }
    });
    return got.filter(Boolean);
"""


def runs(*command):
    try:
        return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


# What this system allows, asked of the tools themselves rather than of the program under test.
CAN_SANDBOX = runs("bwrap", "--unshare-all", "--ro-bind", "/", "/", "true")
CAN_CONFINE = runs("unshare", "--user", "--map-root-user", "true")


def web_processes(home):
    """The web processes of the program that runs with this home directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if not f.read().split(b"\0")[0].endswith(b"/WebKitWebProcess"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found


def sees(pid, path):
    """Whether the process finds `path` in its own view of the file system."""
    return os.path.exists(f"/proc/{pid}/root{path}")


class WebSandbox(unittest.TestCase):
    def start(self, s, binary=PROGRAM):
        os.makedirs(os.path.join(s.home, "Documents"), exist_ok=True)
        secret = os.path.join(s.home, "Documents", "notes.html")
        with open(secret, "w") as f:
            f.write(f"<p>{SECRET_TEXT}</p>")
        wd = s.webdriver().start(binary=binary)
        wd.wait_script(SIGN_IN_SHOWN, 30)
        wd.wait_script("return document.getElementById('boot').hidden", 30)
        pids = wait_for(lambda: web_processes(s.home), 20, what="the program's web process")
        return wd, secret, pids

    @unittest.skipUnless(CAN_SANDBOX, "this system cannot make a bubblewrap sandbox")
    def test_the_web_process_sees_none_of_the_users_files_and_the_program_works(self):
        with DesktopSession() as s:
            wrapper, errors = stderr_to_file(s, PROGRAM)
            wd, secret, pids = self.start(s, wrapper)
            try:
                for pid in pids:
                    self.assertTrue(sees(pid, "/usr/lib"), "the system's libraries are there")
                    self.assertFalse(sees(pid, secret))
                answer = wd.run(READ_HOME_FILE, secret)
                self.assertEqual(answer, {"ok": []})
                self.assertEqual(wd.run("return await __SHELL__.programVersion();"), {"ok": "1.1.7"})
                wd.screenshot("program-sandboxed-sign-in")
                self.assertNotIn(NOTICE, read(errors))
            finally:
                wd.quit()

    @unittest.skipUnless(CAN_CONFINE, "this system cannot make a user namespace to take namespaces away in")
    def test_where_no_sandbox_can_be_made_the_program_says_so_once_and_shows_its_page(self):
        with DesktopSession() as s:
            # No namespace of any kind can be made below the program (the limits of a new user
            # namespace set to zero), as in a container that allows none.
            confined = os.path.join(s.root, "no-namespaces")
            with open(confined, "w") as f:
                f.write("#!/bin/sh\nexec unshare --user --map-root-user sh -c '"
                        "for kind in user pid net mnt uts ipc cgroup; do echo 0 > /proc/sys/user/max_${kind}_namespaces; done;"
                        f" exec \"$0\" \"$@\"' '{PROGRAM}' \"$@\"\n")
            os.chmod(confined, 0o755)
            wrapper, errors = stderr_to_file(s, confined)
            wd, secret, pids = self.start(s, wrapper)
            try:
                self.assertTrue(wd.execute("return document.getElementById('login-user') !== null"))
                wd.screenshot("program-unsandboxed-sign-in")
                self.assertEqual(wd.run("return await __SHELL__.programVersion();"), {"ok": "1.1.7"})
                # The page is shown by a web process outside any sandbox: it sees the home directory.
                self.assertTrue(all(sees(pid, secret) for pid in pids))
                notices = [line for line in read(errors).splitlines() if NOTICE in line]
                self.assertEqual(len(notices), 1, read(errors))
            finally:
                wd.quit()

    def test_a_page_whose_web_process_ends_is_loaded_again(self):
        with DesktopSession() as s:
            wrapper, errors = stderr_to_file(s, PROGRAM)
            wd, _, pids = self.start(s, wrapper)
            shown = s.screenshot("program-before-web-process-ends")
            # WebDriver ends its session with the page's process, so the page that comes back is
            # judged by the screen: the sign-in screen again, not an empty window.
            for pid in pids:
                os.kill(int(pid), signal.SIGKILL)
            wait_for(lambda: [p for p in web_processes(s.home) if p not in pids], 60, what="a new web process")
            wait_for(lambda: difference(s.screenshot("program-after-web-process-ends"), shown) < 0.02, 90,
                     interval=1, what="the sign-in screen shown again")
            self.assertIn("the page stopped (it crashed); loading it again", read(errors))

def stderr_to_file(s, program):
    """A stand-in for the program that WebDriver can start: it runs `program` with its standard error
    kept in the answered file."""
    errors = os.path.join(s.root, "program-stderr.txt")
    return s.stand_in("program-keeping-stderr", f"exec '{program}' \"$@\" 2>>'{errors}'"), errors


def difference(a, b):
    """How far two pictures of the screen are apart: 0 the same, 1 as far as can be."""
    out = subprocess.run(["compare", "-metric", "RMSE", a, b, "null:"], capture_output=True, text=True)
    try:
        return float(out.stderr.split("(")[1].split(")")[0])
    except (IndexError, ValueError):
        return 1.0


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


if __name__ == "__main__":
    unittest.main()
