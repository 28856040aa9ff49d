#!/usr/bin/env python3
"""The Windows release as scripts/build-windows makes it, from a built tree's
program: scripts/lib/windows-release and scripts/lib/sign-exe with a
throwaway code-signing certificate made here by openssl, a loopback RFC 3161
time-stamp server (openssl ts), osslsigncode to verify, sha256sum to check
SHA256SUMS, and the signed .exe's fast launch under Wine.

    release_signing_test.py --source SRC --build BUILD --work DIR
                            --program-tests windows_program_tests.exe
                            --wine scripts/windows-wine
"""

import argparse
import http.server
import os
import secrets
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

ARGS = None

# A CA, a code-signing certificate it issued, and a time-stamping one.
OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[code_signing]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[time_stamping]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = tsa-serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""

SIGN_SETTINGS = ("TERVOLD_SIGN_PKCS12", "TERVOLD_SIGN_PASSWORD_FILE", "TERVOLD_SIGN_PASSWORD_ENV",
                 "TERVOLD_SIGN_NAME", "TERVOLD_SIGN_URL", "TERVOLD_SIGN_TIMESTAMP_URL")


def run(args, env=None, cwd=None):
    return subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, check=False)


def openssl(keys, *args):
    result = run(["openssl", *args], cwd=keys)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)}: {result.stdout}")


def make_keys(keys, password):
    """The certificates, and the signer as a PKCS#12 file under password."""
    with open(os.path.join(keys, "openssl.cnf"), "w") as f:
        f.write(OPENSSL_CONFIG)
    with open(os.path.join(keys, "tsa-serial"), "w") as f:
        f.write("01\n")
    cnf = ["-config", "openssl.cnf"]
    openssl(keys, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Throwaway Test CA", *cnf,
            "-extensions", "ca")
    for name, extensions in (("signer", "code_signing"), ("tsa", "time_stamping")):
        openssl(keys, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", f"/CN=Throwaway {name}", *cnf)
        openssl(keys, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", "openssl.cnf",
                "-extensions", extensions)
    # The password reaches openssl through its environment, not its arguments.
    env = dict(os.environ, SIGNER_PASSWORD=password)
    result = run(["openssl", "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem",
                  "-certfile", "ca.pem", "-out", "signer.p12", "-passout", "env:SIGNER_PASSWORD"],
                 env=env, cwd=keys)
    if result.returncode != 0:
        raise RuntimeError(f"openssl pkcs12: {result.stdout}")


class TimeStampServer:
    """An RFC 3161 time-stamp authority on 127.0.0.1, answering with openssl ts."""

    def __init__(self, keys):
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                outer.requests += 1
                with tempfile.TemporaryDirectory() as tmp:
                    with open(os.path.join(tmp, "query.tsq"), "wb") as f:
                        f.write(query)
                    result = run(["openssl", "ts", "-reply", "-config", "openssl.cnf",
                                  "-queryfile", os.path.join(tmp, "query.tsq"),
                                  "-signer", "tsa.pem", "-inkey", "tsa.key", "-chain", "ca.pem",
                                  "-out", os.path.join(tmp, "reply.tsr")], cwd=keys)
                    if result.returncode != 0:
                        self.send_error(500, result.stdout[-200:])
                        return
                    with open(os.path.join(tmp, "reply.tsr"), "rb") as f:
                        reply = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            # HTTPServer would look its host's name up, which needs no network
            # here and can hang without one.
            def server_bind(self):
                socketserver.TCPServer.server_bind(self)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class ReleaseSigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.keys = os.path.join(ARGS.work, "keys")
        os.makedirs(cls.keys)
        # Letters a shell would act on, so that any unquoted use shows.
        cls.password = "pw $(x) `y` '\"; " + secrets.token_hex(12)
        make_keys(cls.keys, cls.password)
        cls.password_file = os.path.join(cls.keys, "password")
        with open(cls.password_file, "w") as f:
            f.write(cls.password + "\n")
        cls.tsa = TimeStampServer(cls.keys)
        cls.version = cls.project_version()

    @classmethod
    def tearDownClass(cls):
        cls.tsa.stop()

    @staticmethod
    def project_version():
        with open(os.path.join(ARGS.build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_PROJECT_VERSION:STATIC="):
                    return line.split("=", 1)[1].strip()
        raise RuntimeError("no project version in the build")

    def env(self, **settings):
        env = {k: v for k, v in os.environ.items() if k not in SIGN_SETTINGS}
        env.update(settings)
        return env

    def release(self, name, **settings):
        """scripts/lib/windows-release into a fresh DIST; (DIST, result)."""
        dist = os.path.join(ARGS.work, name)
        shutil.rmtree(dist, ignore_errors=True)
        result = run([os.path.join(ARGS.source, "scripts", "lib", "windows-release"), ARGS.build,
                      dist], env=self.env(**settings))
        return dist, result

    def verify(self, exe):
        return run(["osslsigncode", "verify", "-CAfile", os.path.join(self.keys, "ca.pem"),
                    "-TSA-CAfile", os.path.join(self.keys, "ca.pem"), "-in", exe])

    def assert_no_password(self, text, where):
        self.assertNotIn(self.password, text, f"the password shows in {where}")
        self.assertNotIn(self.password.split()[-1], text, f"the password shows in {where}")

    def assert_checksums(self, dist, names):
        with open(os.path.join(dist, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        self.assertEqual(sorted(line[66:] for line in lines), sorted(names))
        check = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=dist)
        self.assertEqual(check.returncode, 0, check.stdout)

    def zip_name(self):
        return f"tervold-launcher-{self.version}-windows-x64.zip"

    def test_signed_release(self):
        # Given the certificate, its password in an environment variable and
        # a time-stamp server: the shipped .exe, in the folder and in the ZIP,
        # carries a SHA-256 signature that verifies against the CA, with the
        # program's name, its URL and a time stamp; the password shows nowhere.
        dist, result = self.release(
            "signed",
            TERVOLD_SIGN_PKCS12=os.path.join(self.keys, "signer.p12"),
            TERVOLD_SIGN_PASSWORD_ENV="TERVOLD_TEST_SIGNING_SECRET",
            TERVOLD_TEST_SIGNING_SECRET=self.password,
            TERVOLD_SIGN_URL="https://tervold.example/launcher",
            TERVOLD_SIGN_TIMESTAMP_URL=self.tsa.url)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assert_no_password(result.stdout, "the build's output")
        self.assertNotIn("unsigned", result.stdout)
        exe = os.path.join(dist, "windows", "tervold-launcher.exe")
        verified = self.verify(exe)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        for expected in ("Signature verification: ok",
                         "Message digest algorithm  : SHA256",
                         "Text description: Tervold Launcher",
                         "URL description: https://tervold.example/launcher",
                         "Subject: /CN=Throwaway signer",
                         "Timestamp Server Signature verification: ok"):
            self.assertIn(expected, verified.stdout)
        self.assertEqual(self.tsa.requests, 1)

        # The ZIP holds that very file.
        with open(exe, "rb") as f:
            signed = f.read()
        with zipfile.ZipFile(os.path.join(dist, self.zip_name())) as z:
            self.assertEqual(sorted(z.namelist()), ["README.txt", "tervold-launcher.exe"])
            self.assertEqual(z.read("tervold-launcher.exe"), signed)
        self.assert_checksums(dist, [self.zip_name(), "windows/tervold-launcher.exe"])
        for folder, _, files in os.walk(dist):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(self.password.encode(), f.read(), name)

        # A byte changed after signing breaks the signature, and the sum.
        tampered_dist = os.path.join(ARGS.work, "tampered")
        shutil.rmtree(tampered_dist, ignore_errors=True)
        shutil.copytree(dist, tampered_dist)
        tampered = bytearray(signed)
        tampered[len(tampered) // 3] ^= 0x01
        with open(os.path.join(tampered_dist, "windows", "tervold-launcher.exe"), "wb") as f:
            f.write(tampered)
        broken = self.verify(os.path.join(tampered_dist, "windows", "tervold-launcher.exe"))
        self.assertNotEqual(broken.returncode, 0, broken.stdout)
        self.assertIn("MISMATCH", broken.stdout)
        check = run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=tampered_dist)
        self.assertNotEqual(check.returncode, 0)
        self.assertIn("windows/tervold-launcher.exe: FAILED", check.stdout)

        # The signed program still makes its fast launch, under Wine.
        env = self.env(TERVOLD_TEST_SIGNED_PROGRAM="Z:" + os.path.abspath(exe))
        launched = run([ARGS.wine, "exec", ARGS.program_tests,
                        "--gtest_filter=SignedFastLaunchTest.*"], env=env)
        self.assertEqual(launched.returncode, 0, launched.stdout)
        self.assertIn("[  PASSED  ] 1 test.", launched.stdout)

    def test_password_from_a_file(self):
        # The same certificate, its password read from a file that ends with
        # a line end, no time stamp.
        dist, result = self.release(
            "signed-from-file",
            TERVOLD_SIGN_PKCS12=os.path.join(self.keys, "signer.p12"),
            TERVOLD_SIGN_PASSWORD_FILE=self.password_file)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assert_no_password(result.stdout, "the build's output")
        verified = self.verify(os.path.join(dist, "windows", "tervold-launcher.exe"))
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("Text description: Tervold Launcher", verified.stdout)
        self.assertIn("Timestamp is not available", verified.stdout)

    def test_unsigned_without_a_certificate(self):
        dist, result = self.release("unsigned")
        self.assertEqual(result.returncode, 0, result.stdout)
        unsigned = [line for line in result.stdout.splitlines() if "is unsigned" in line]
        self.assertEqual(unsigned, ["the release is unsigned: no code-signing certificate is set "
                                    "(TERVOLD_SIGN_PKCS12)"])
        verified = self.verify(os.path.join(dist, "windows", "tervold-launcher.exe"))
        self.assertNotEqual(verified.returncode, 0)
        self.assertIn("No signature found", verified.stdout)
        self.assert_checksums(dist, [self.zip_name(), "windows/tervold-launcher.exe"])

    def test_settings_that_cannot_sign_stop_the_build(self):
        # Each fails before or while signing, says why, leaves the program
        # unchanged, runs nothing it was handed, and never shows the password.
        work = os.path.join(ARGS.work, "refused")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        program = os.path.join(work, "tervold-launcher.exe")
        original = os.path.join(ARGS.build, "tervold-launcher.exe")
        planted = os.path.join(work, "planted")
        p12 = os.path.join(self.keys, "signer.p12")
        wrong_password = os.path.join(work, "wrong-password")
        with open(wrong_password, "w") as f:
            f.write(self.password[:-1] + "\n")
        cases = [
            ("both password settings", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_FILE=self.password_file,
                TERVOLD_SIGN_PASSWORD_ENV="SECRET", SECRET=self.password), "not both"),
            ("no password setting", dict(TERVOLD_SIGN_PKCS12=p12), "password is not set"),
            ("the named variable is not set", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_ENV="NOT_SET_HERE"), "is not set"),
            ("a name that is not a variable's", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_ENV=f"A[$(touch {planted})]"),
             "must name an environment variable"),
            ("a wrong password", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_FILE=wrong_password),
             "signing"),
            ("no password file", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_FILE=wrong_password + ".missing"),
             "cannot read the password file"),
            ("no certificate file", dict(
                TERVOLD_SIGN_PKCS12=p12 + ".missing", TERVOLD_SIGN_PASSWORD_FILE=self.password_file),
             "cannot read the certificate"),
            ("a time-stamp server that is not there", dict(
                TERVOLD_SIGN_PKCS12=p12, TERVOLD_SIGN_PASSWORD_FILE=self.password_file,
                TERVOLD_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/"), "signing"),
        ]
        for name, settings, reason in cases:
            with self.subTest(name):
                shutil.copyfile(original, program)
                result = run([os.path.join(ARGS.source, "scripts", "lib", "sign-exe"), program],
                             env=self.env(**settings))
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(reason, result.stdout)
                self.assert_no_password(result.stdout, "the output")
                with open(program, "rb") as a, open(original, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "the program changed")
                self.assertEqual(sorted(os.listdir(work)), ["tervold-launcher.exe",
                                                            "wrong-password"])
        self.assertFalse(os.path.exists(planted))

    def test_checksums_keep_the_other_artifacts(self):
        # Given SHA256SUMS with the .deb's line and one of a file that is gone,
        # the Windows files' lines are added, the .deb's kept, the stale one
        # dropped; a second run replaces its own lines.
        dist = os.path.join(ARGS.work, "sums")
        shutil.rmtree(dist, ignore_errors=True)
        os.makedirs(os.path.join(dist, "linux"))
        os.makedirs(os.path.join(dist, "windows"))
        deb = "linux/tervold-launcher_0.1.0_amd64.deb"
        with open(os.path.join(dist, deb), "wb") as f:
            f.write(b"a package")
        made = run(["sha256sum", deb], cwd=dist)
        with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
            f.write(made.stdout)
            f.write("0" * 64 + "  tervold-launcher-0.0.9-windows-x64.zip\n")
        sums = os.path.join(ARGS.source, "scripts", "lib", "sha256sums")
        for content in (b"first", b"second"):
            for name in ("a.zip", "windows/a.exe"):
                with open(os.path.join(dist, name), "wb") as f:
                    f.write(content + name.encode())
            result = run([sums, dist, "a.zip", "windows/a.exe"])
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assert_checksums(dist, ["a.zip", deb, "windows/a.exe"])
        # A file that does not match its line fails the check.
        with open(os.path.join(dist, deb), "ab") as f:
            f.write(b"!")
        result = run([sums, dist, "a.zip", "windows/a.exe"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"{deb}: FAILED", result.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--work", "--program-tests", "--wine"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
