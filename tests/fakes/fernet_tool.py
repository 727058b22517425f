#!/usr/bin/python3
"""Another Fernet implementation (python3-cryptography), for the interoperability tests.

    fernet_tool.py encrypt KEY PLAINTEXT_HEX   prints the token
    fernet_tool.py decrypt KEY TOKEN           prints the plaintext as hex, or exits with 2 on an invalid token
"""
import sys

from cryptography.fernet import Fernet, InvalidToken


def main(argv):
    action, key, value = argv[1:4]
    fernet = Fernet(key.encode("ascii"))
    if action == "encrypt":
        print(fernet.encrypt(bytes.fromhex(value)).decode("ascii"))
        return 0
    try:
        print(fernet.decrypt(value.encode("ascii")).hex())
    except InvalidToken:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
