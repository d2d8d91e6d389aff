"""Signs update files in the minisign format with the development update key.

The key is a test key committed beside the development certificate; only the development
binary trusts it (its configuration carries certs/update-key.pub.b64). Run as a script, it
prints that base64 text, which is how the committed file was made.
"""

import base64
import hashlib
import pathlib

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

CERTS = pathlib.Path(__file__).resolve().parent / "certs"
SEED = bytes.fromhex((CERTS / "update-key.seed").read_text().strip())
KEY_ID = bytes.fromhex("6b62646576746573")  # 8 bytes, as minisign stores them


def _private_key():
    return Ed25519PrivateKey.from_private_bytes(SEED)


def public_key_file():
    public = _private_key().public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return ("untrusted comment: minisign public key " + KEY_ID[::-1].hex().upper() + "\n"
            + base64.b64encode(b"Ed" + KEY_ID + public).decode() + "\n")


def signature_file(data, trusted_comment="timestamp:1765881600\tfile:update"):
    """The text of a pre-hashed minisign signature file for data."""
    key = _private_key()
    signature = key.sign(hashlib.blake2b(data, digest_size=64).digest())
    global_signature = key.sign(signature + trusted_comment.encode())
    return ("untrusted comment: signature from the development update key\n"
            + base64.b64encode(b"ED" + KEY_ID + signature).decode() + "\n"
            + "trusted comment: " + trusted_comment + "\n"
            + base64.b64encode(global_signature).decode() + "\n")


def signature_text(data):
    """What a release manifest carries: base64 of the signature file."""
    return base64.b64encode(signature_file(data).encode()).decode()


if __name__ == "__main__":
    print(base64.b64encode(public_key_file().encode()).decode())
