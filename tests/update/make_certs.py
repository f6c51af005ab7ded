#!/usr/bin/env python3
"""Makes the test certificates in DIR with openssl: ca.pem (the trusted authority);
server.pem/.key (127.0.0.1), wronghost.pem/.key (another host name), both signed by it;
rogue-ca.pem and rogue.pem/.key (127.0.0.1, signed by an authority nobody trusts)."""
import os
import subprocess
import sys


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def authority(d, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", os.path.join(d, name + ".key"), "-out", os.path.join(d, name + ".pem"),
            "-subj", "/CN=Gridfall test " + name, "-days", "3",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")


def leaf(d, name, ca, alt_name, serial):
    key, csr, pem = (os.path.join(d, name + s) for s in (".key", ".csr", ".pem"))
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % alt_name)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", csr, "-CA", os.path.join(d, ca + ".pem"), "-CAkey", os.path.join(d, ca + ".key"),
            "-set_serial", str(serial), "-days", "3", "-extfile", ext, "-out", pem)


def main():
    d = sys.argv[1]
    authority(d, "ca")
    authority(d, "rogue-ca")
    leaf(d, "server", "ca", "IP:127.0.0.1", 2)
    leaf(d, "wronghost", "ca", "DNS:wrong.invalid", 3)
    leaf(d, "rogue", "rogue-ca", "IP:127.0.0.1", 4)


if __name__ == "__main__":
    main()
