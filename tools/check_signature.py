#!/usr/bin/env python3
"""Checks the code signature of a 64-bit Mach-O executable, as macOS checks it before it runs a
page: LC_CODE_SIGNATURE points at a blob of signatures holding a CodeDirectory, whose hash of each
page of the file up to its code limit must be the page's SHA-256, and whose hashes of the other
blobs (requirements, entitlements) must be theirs. Prints what it found; exits 1 on a fault.

    check_signature.py BINARY
"""
import hashlib
import struct
import sys

LC_CODE_SIGNATURE = 0x1D
MH_MAGIC_64 = 0xFEEDFACF
SUPERBLOB = 0xFADE0CC0
CODEDIRECTORY = 0xFADE0C02
HASH_SHA256 = 2
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000


def fail(what):
    print(f"FAIL: {what}")
    sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        fail(f"{path}: not a 64-bit Mach-O file")
    at, signature = 32, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, at + 8)
        at += size
    if signature is None:
        fail(f"{path}: no LC_CODE_SIGNATURE")
    offset, size = signature
    if offset + size > len(data):
        fail(f"{path}: the signature lies beyond the file's end")
    blob = data[offset:offset + size]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != SUPERBLOB or length > size:
        fail(f"{path}: no blob of signatures at {offset}")
    blobs = {}
    for i in range(count):
        kind, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        _, blob_length = struct.unpack_from(">II", blob, at)
        blobs[kind] = blob[at:at + blob_length]
    cd = blobs.get(0)
    if cd is None or struct.unpack_from(">I", cd, 0)[0] != CODEDIRECTORY:
        fail(f"{path}: no CodeDirectory")
    (_, _, version, flags, hash_offset, ident_offset, n_special, n_code, code_limit, hash_size,
     hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", cd, 0)
    if hash_type != HASH_SHA256 or hash_size != 32:
        fail(f"{path}: hash type {hash_type}, size {hash_size}, not SHA-256")
    if code_limit != offset:
        fail(f"{path}: the code limit {code_limit} is not where the signature starts, {offset}")
    page = 1 << page_shift
    if n_code != (code_limit + page - 1) // page:
        fail(f"{path}: {n_code} page hashes for {code_limit} bytes in pages of {page}")
    for i in range(n_code):
        want = cd[hash_offset + 32 * i:hash_offset + 32 * (i + 1)]
        got = hashlib.sha256(data[i * page:min((i + 1) * page, code_limit)]).digest()
        if got != want:
            fail(f"{path}: page {i} does not match its hash")
    for kind in range(1, n_special + 1):
        want = cd[hash_offset - 32 * kind:hash_offset - 32 * (kind - 1)]
        if kind in blobs:
            if hashlib.sha256(blobs[kind]).digest() != want:
                fail(f"{path}: blob {kind} does not match its hash")
        elif want != bytes(32):
            fail(f"{path}: a hash for blob {kind}, which is missing")
    ident = cd[ident_offset:cd.index(b"\0", ident_offset)].decode()
    kinds = ("ad-hoc" if flags & CS_ADHOC else "signed") + (
        ", by the linker" if flags & CS_LINKER_SIGNED else "")
    print(f"{path}: valid code signature ({kinds}), CodeDirectory version {version:#x}, "
          f"identifier {ident}, {n_code} pages of {page} bytes hashed with SHA-256")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
