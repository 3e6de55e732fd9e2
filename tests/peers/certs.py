#!/usr/bin/python3
"""Certificates for tests: a certificate authority per test build and server certificates.

    certs.py ca --out DIR                      DIR/ca.pem, DIR/ca.key (kept if both exist)
    certs.py server --ca DIR --kind KIND --out DIR
                                               DIR/cert.pem (leaf + nothing else), DIR/key.pem

Kinds of server certificate:
    good         signed by the CA, for localhost, 127.0.0.1 and ::1, valid now
    expired      like good, but its validity ended a year ago
    wrong-name   signed by the CA, valid now, but only for wrong-name.invalid
    self-signed  for localhost, 127.0.0.1 and ::1, valid now, signed by its own key
"""
import argparse
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

KINDS = ("good", "expired", "wrong-name", "self-signed")


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def make_ca(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    cert_path, key_path = os.path.join(out_dir, "ca.pem"), os.path.join(out_dir, "ca.key")
    if os.path.exists(cert_path) and os.path.exists(key_path):
        return cert_path, key_path
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    name = _name("Pelora Mail test CA")
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=True, crl_sign=True,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    _write_private(key_path + ".tmp", _key_pem(key))
    with open(cert_path + ".tmp", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    os.replace(key_path + ".tmp", key_path)
    os.replace(cert_path + ".tmp", cert_path)
    return cert_path, key_path


def load_ca(ca_dir):
    with open(os.path.join(ca_dir, "ca.pem"), "rb") as f:
        cert = x509.load_pem_x509_certificate(f.read())
    with open(os.path.join(ca_dir, "ca.key"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    return cert, key


def make_server(ca_dir, kind, out_dir):
    if kind not in KINDS:
        raise ValueError("unknown certificate kind: " + kind)
    os.makedirs(out_dir, exist_ok=True)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    if kind == "expired":
        not_before, not_after = now - datetime.timedelta(days=730), now - datetime.timedelta(days=365)
    else:
        not_before, not_after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=825)
    if kind == "wrong-name":
        common_name, names = "wrong-name.invalid", [x509.DNSName("wrong-name.invalid")]
    else:
        common_name = "localhost"
        names = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
                 x509.IPAddress(ipaddress.ip_address("::1"))]
    if kind == "self-signed":
        issuer_name, signing_key = _name(common_name), key
    else:
        ca_cert, ca_key = load_ca(ca_dir)
        issuer_name, signing_key = ca_cert.subject, ca_key
    builder = (x509.CertificateBuilder()
               .subject_name(_name(common_name)).issuer_name(issuer_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.SubjectAlternativeName(names), critical=False)
               .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
    cert = builder.sign(signing_key, hashes.SHA256())
    cert_path, key_path = os.path.join(out_dir, "cert.pem"), os.path.join(out_dir, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    _write_private(key_path, _key_pem(key))
    return cert_path, key_path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    ca = sub.add_parser("ca")
    ca.add_argument("--out", required=True)
    server = sub.add_parser("server")
    server.add_argument("--ca", required=True)
    server.add_argument("--kind", choices=KINDS, default="good")
    server.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    if args.command == "ca":
        make_ca(args.out)
    else:
        make_server(args.ca, args.kind, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
