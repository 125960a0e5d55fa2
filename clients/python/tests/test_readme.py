"""Every example of the package's README: the install lines on Debian's
interpreter, and each program against the real server with its output."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import Exchange

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.dirname(os.path.dirname(PACKAGE))
with open(os.path.join(PACKAGE, "README.md"), encoding="utf-8") as f:
    README = f.read()


def blocks(language):
    return re.findall(r"```" + language + r"\n(.*?)```", README, re.S)


class ReadmeTest(unittest.TestCase):
    def test_the_install_lines_on_debians_python(self):
        if not os.path.exists("/usr/bin/python3"):
            self.skipTest("no /usr/bin/python3")
        install = [b for b in blocks("sh") if "pip install" in b]
        self.assertEqual(len(install), 1)
        home = tempfile.mkdtemp(prefix="velto-readme-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON") and k != "VIRTUAL_ENV"}
        env.update(HOME=home, PATH="/usr/bin:/bin", PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
        run = subprocess.run(["bash", "-euc", install[0]], cwd=SOURCE, env=env, capture_output=True,
                             text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        probe = subprocess.run(
            [os.path.join(home, "velto-env", "bin", "python"), "-c",
             "import velto_client, sys; print(velto_client.__file__); print(sys.version_info >= (3, 9))"],
            cwd=home, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        where, new_enough = probe.stdout.split()
        self.assertTrue(where.startswith(os.path.join(home, "velto-env")), where)
        self.assertEqual(new_enough, "True")
        # Built outside the source tree: nothing left in it.
        self.assertEqual(sorted(os.listdir(PACKAGE)),
                         ["README.md", "build_backend", "pyproject.toml", "src", "tests"])

    def test_every_program_prints_what_the_readme_says(self):
        programs = re.findall(r"```python\n(.*?)```\n\nprints\n\n```text\n(.*?)```", README, re.S)
        self.assertEqual(len(programs), len(blocks("python")), "each program is followed by its output")
        ex = Exchange()
        self.addCleanup(ex.stop)
        for program, output in programs:
            code = (program.replace("build/bin/demo-tls.crt", ex.ca)
                    .replace(", 4981", f", {ex.tls_port}").replace(", 4980", f", {ex.port}"))
            with self.subTest(program=program.splitlines()[0]):
                run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, output)


if __name__ == "__main__":
    unittest.main()
