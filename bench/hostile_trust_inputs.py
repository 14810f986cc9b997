#!/usr/bin/env python3
"""Times veskverify on trust inputs shaped to cost more than their size.

Writes, into a scratch directory, TSA roots bundles of 5,000 and 20,000 distinct self-signed
certificates and a bundle of about 360 KB of BEGIN lines that no END line closes, then times
`veskverify --tsa-roots B --export E` for each (E is a one-line file that is no export, so the
run ends right after the trust inputs are loaded). Prints one line per bundle and exits 1 when a
run takes longer than --limit seconds.

Needs Python's `cryptography` package for the certificates.

    bench/hostile_trust_inputs.py --bin build/veskverify
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519
from cryptography.x509.oid import NameOID


def roots_bundle(count):
    """PEM text of `count` distinct self-signed certificates sharing one Ed25519 key."""
    key = ed25519.Ed25519PrivateKey.generate()
    start = datetime.datetime(2020, 1, 1)
    parts = []
    for serial in range(1, count + 1):
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"hostile root {serial}")])
        cert = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(key.public_key())
            .serial_number(serial)
            .not_valid_before(start)
            .not_valid_after(start + datetime.timedelta(days=7300))
            .sign(key, None)
        )
        parts.append(cert.public_bytes(serialization.Encoding.PEM))
    return b"".join(parts)


def timed(binary, bundle, export):
    began = time.monotonic()
    run = subprocess.run([binary, "--tsa-roots", bundle, "--export", export],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.monotonic() - began, run.returncode, run.stderr.decode(errors="replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/veskverify")
    parser.add_argument("--limit", type=float, default=5.0, help="seconds allowed per run")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        export = os.path.join(tmp, "not-an-export.jsonl")
        with open(export, "w") as f:
            f.write('{"type":"entry"}\n')
        bundles = {
            "5000 roots": roots_bundle(5000),
            "20000 roots": roots_bundle(20000),
            "BEGIN lines without END": b"-----BEGIN A-----\n" * 20000,
        }
        slow = False
        for label, content in bundles.items():
            path = os.path.join(tmp, label.replace(" ", "-") + ".pem")
            with open(path, "wb") as f:
                f.write(content)
            seconds, status, err = timed(args.bin, path, export)
            print(f"{label:28s} {len(content):>9d} bytes  {seconds:7.2f} s  status {status}  {err}")
            slow = slow or seconds > args.limit
    return 1 if slow else 0


if __name__ == "__main__":
    sys.exit(main())
