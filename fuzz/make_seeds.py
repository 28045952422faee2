#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. Run from anywhere; the output is
committed, so this only needs running again when the seeds change."""
import bz2
import gzip
import io
import lzma
import os
import subprocess
import struct
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
BLOCK = 4096  # the container's block length


def fake(data):
    """The container encoding: a file longer than one block has its first block moved to the back."""
    return data[BLOCK:] + data[:BLOCK] if len(data) > BLOCK else data


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def tar_bytes(entries, fmt=tarfile.PAX_FORMAT):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as tar:
        for info, data in entries:
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def member(name, data=b"", kind=tarfile.REGTYPE, mode=0o644, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.linkname = link
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        return info, data
    return info, None


def folder(name, mode=0o755):
    return member(name, kind=tarfile.DIRTYPE, mode=mode)


def gz(data):
    return gzip.compress(data, mtime=0)


def zstd_frame(data):
    """One zstd frame of data, with its content size and checksum, or nothing without zstd."""
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        try:
            return subprocess.run(["zstd", "-q", "-c", "-3", f.name], capture_output=True).stdout
        except FileNotFoundError:
            return b""


def zstd_frames(plain, huge_window=False):
    """The payload's zstd form: each frame behind a skippable frame giving its size, then the
    empty frame; with huge_window the first frame's header claims a window of 2 GiB."""
    frames = [zstd_frame(plain[at:at + (4 << 20)]) for at in range(0, len(plain), 4 << 20)]
    frames.append(zstd_frame(b""))
    if not all(frames):
        return b""
    if huge_window:
        first = frames[0]
        descriptor = first[4]
        single = descriptor >> 5 & 1
        size_field = {0: single, 1: 2, 2: 4, 3: 8}[descriptor >> 6]
        header = 5 + (0 if single else 1) + size_field
        content = len(plain[:4 << 20])
        frames[0] = (first[:4] + bytes([0xC4, (31 - 10) << 3]) + struct.pack("<Q", content)
                     + first[header:])
    return b"".join(struct.pack("<II2sHI", 0x184D2A50, 8, b"PK", 4, len(f)) + f for f in frames)


def payload_seeds():
    script = b"#!/bin/sh\necho hello\n"
    plain = tar_bytes([folder("Data"), member("Data/run", script, mode=0o755),
                       member("Data/notes.txt", b"notes\n")])
    write("payload", "tar-gz", fake(gz(plain)))
    write("payload", "tar-plain", fake(plain))
    write("payload", "tar-xz", fake(lzma.compress(plain)))
    write("payload", "tar-bz2", fake(bz2.compress(plain)))
    zstd = subprocess.run(["zstd", "-q", "-c"], input=plain, capture_output=True).stdout
    if zstd:
        write("payload", "tar-zstd", fake(zstd))
    framed = zstd_frames(plain)
    if framed:
        write("payload", "zstd-frames", fake(framed))
        write("payload", "zstd-frames-huge-window", fake(zstd_frames(plain, huge_window=True)))
        write("payload", "zstd-frames-dotdot",
              fake(zstd_frames(tar_bytes([member("Data/../../outside/evil", b"x")]))))
    # Longer than one block, so the container's rotation matters.
    big = tar_bytes([folder("Data"), member("Data/big.bin", bytes(range(256)) * 24)])
    write("payload", "tar-two-blocks", fake(big))
    write("payload", "tar-gnu", fake(gz(tar_bytes([folder("Data"), member("Data/a", b"a")],
                                                   tarfile.GNU_FORMAT))))

    # Hostile entries: each tries one way out of the destination.
    write("payload", "dotdot", fake(gz(tar_bytes([member("Data/../../outside/evil", b"x"),
                                                 member("../outside/evil2", b"x")]))))
    write("payload", "absolute", fake(gz(tar_bytes([member("/tmp/pklfuzz-escape/evil", b"x"),
                                                   member("/pklfuzz-escape", b"x")]))))
    write("payload", "symlink-through", fake(gz(tar_bytes([
        folder("Data"),
        member("Data/up", kind=tarfile.SYMTYPE, link="../../outside"),
        member("Data/up/evil", b"x"),
        member("Data/abs", kind=tarfile.SYMTYPE, link="/tmp"),
        member("Data/abs/pklfuzz-escape", b"x")]))))
    write("payload", "symlink-replace", fake(gz(tar_bytes([
        member("Data", kind=tarfile.SYMTYPE, link="../outside"),
        member("Data/sentinel", b"overwritten\n")]))))
    write("payload", "hardlink-out", fake(gz(tar_bytes([
        folder("Data"),
        member("Data/h", kind=tarfile.LNKTYPE, link="../outside/sentinel"),
        member("Data/h2", kind=tarfile.LNKTYPE, link="/tmp/pklfuzz-escape")]))))
    write("payload", "device-setid", fake(gz(tar_bytes([
        folder("Data"),
        member("Data/null", kind=tarfile.CHRTYPE),
        member("Data/suid", b"#!/bin/sh\n", mode=0o4755),
        member("Data/sgid", b"#!/bin/sh\n", mode=0o2755),
        member("Data/fifo", kind=tarfile.FIFOTYPE)]))))
    write("payload", "dot-entry", fake(gz(tar_bytes([folder(".", 0o777), folder("./Data", 0o777),
                                                    member("./Data/x", b"x")]))))

    z = io.BytesIO()
    with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
        for name, data in (("Data/run", script), ("../outside/zip-evil", b"x"),
                           ("/tmp/pklfuzz-escape", b"x")):
            zf.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data)
    write("payload", "zip", fake(z.getvalue()))

    cpio = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], input=b"", capture_output=True)
    if cpio.returncode == 0:
        write("payload", "cpio-empty", fake(cpio.stdout))
    write("payload", "empty", b"")
    write("payload", "not-an-archive", b"plain text, not an archive\n")


def xml_seeds():
    docs = {
        "startup": b'<?xml version="1.0" encoding="UTF-8"?>\n<Startup Exec="$Data$/Tool.app" Param="-v"/>\n',
        "entities": b'<!DOCTYPE r [<!ENTITY e "ent">]><r a="&amp;&lt;&#xD;&#9;&e;">t&e;&#x263A;</r>',
        "mixed": b'<r><!-- c --><?pi x?><a x="1" y="2">text<b/>tail<![CDATA[<cdata>]]></a>  <c/></r>',
        "namespaces": b'<p:r xmlns:p="urn:p" xmlns="urn:d" p:a="1"><p:c/><d q="2"/></p:r>',
        "latin1": '<?xml version="1.0" encoding="ISO-8859-1"?><r v="\xe9">\xe9t\xe9</r>'.encode("latin-1"),
        "utf16": '<?xml version="1.0" encoding="UTF-16"?><r v="\u65e5">\u672c</r>'.encode("utf-16"),
        "external": b'<!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>',
        "laughs": b'<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">'
                  b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">]><r>&c;&c;</r>',
        "crlf": b'<r a="x\r\ny">line\r\nline\r</r>',
        "deep": b"<a>" * 40 + b"x" + b"</a>" * 40,
        "rootless": b'<?xml version="1.0"?>\n<!-- nothing -->\n',
        "case": b'<Startup exec="a" PARAM="b" Exec="c" Exec2="d"><Child Exec="no"/></Startup>',
    }
    for name, data in docs.items():
        write("xml_reader", name, data)
        write("startup_xml", name, data)


def container_seeds():
    pattern = bytes((i * 131 + 7) % 256 for i in range(9000))
    for name, size in (("empty", 0), ("one-block", BLOCK), ("block-and-one", BLOCK + 1),
                       ("two-blocks", 9000)):
        write("container", name, pattern[:size])


def platform_seeds():
    plist = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
             b'<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://example.invalid/PropertyList-1.0.dtd">\n'
             b'<plist version="1.0"><dict>\n'
             b'  <key>CFBundleIdentifier</key><string>com.example.hello</string>\n'
             b'  <key>CFBundleExecutable</key><string>Hello</string>\n'
             b'  <key>CFBundleName</key><string>H&amp;llo &#x263A;</string>\n'
             b'  <key>LSFlag</key><true/>\n  <key>Count</key><integer>3</integer>\n'
             b'  <key>Nested</key><dict><key>a</key><string>b</string></dict>\n'
             b'</dict></plist>\n')
    write("info_plist", "plist", b"\0" + plist)
    write("info_plist", "no-dict", b'\0<plist><array><string>x</string></array></plist>')
    write("info_plist", "pairs", b"\1CFBundleIdentifier\0com.x\0CFBundleName\0 A & <b> \r\n\0"
                                  b"CFBundleIdentifier\0later\0")
    table = ('\ufeff/* Launcher texts */\n"PKL_OK" = "OK";\n'
             '"PKL_FILE_EXTRACT" = "Unpacking \\"files\\"\\n\\t\\\\";  // note\n'
             '"PKL_TEMPFOLDERCREATEFAILURE" = "\u4f5c\u696d\u30d5\u30a9\u30eb\u30c0";\n'
             '"ONLYKEY";\n"broken" = ;\n/* unterminated').encode("utf-8")
    write("strings_table", "table", b"\0" + table)
    write("strings_table", "pairs", b"\1PKL_OK\0O\"K\\\0multi\nline\0\t\0tab\0")


def one_file(head, tar):
    """A one-file bundle: head (the launcher's place), the tar, the 32-byte trailer."""
    trailer = struct.pack("<QQII", len(head), len(tar), 1, 0) + b"PKLBNDL1"
    return head + tar + trailer


def onefile_seeds():
    plist = b'<plist version="1.0"><dict><key>CFBundleName</key><string>A</string></dict></plist>\n'
    contents = [folder("Contents"), member("Contents/Info.plist", plist),
                folder("Contents/Resources"), member("Contents/Resources/Data.datx", b"x" * 700)]
    head = b"\x7fELF" + b"\0" * 60
    write("onefile", "ustar", one_file(head, tar_bytes(contents, tarfile.USTAR_FORMAT)))
    long_name = "Contents/Resources/" + "l" * 120 + ".lproj/Localizable.strings"
    write("onefile", "pax", one_file(head, tar_bytes(contents + [member(long_name, b'"a" = "b";')])))
    write("onefile", "empty-tar", one_file(b"", b"\0" * 1024))


def elf_file(machine, big=False, wide=True, versions=("GLIBC_2.17", "GLIBC_2.34")):
    """A small ELF file: its header, a string table, version needs of libc.so.6, the
    section names, and the section headers."""
    import struct
    e = ">" if big else "<"
    word = "Q" if wide else "I"
    dynstr = b"\0libc.so.6\0" + b"".join(v.encode() + b"\0" for v in versions)
    names = b"\0.dynstr\0.gnu.version_r\0.shstrtab\0"
    verneed = struct.pack(e + "HHIII", 1, len(versions), 1, 16, 0)
    at = 11
    for i, v in enumerate(versions):
        last = i == len(versions) - 1
        verneed += struct.pack(e + "IHHII", 0, 0, 2 + i, at, 0 if last else 16)
        at += len(v) + 1
    header_size = 64 if wide else 52
    body = dynstr + verneed + names
    shoff = header_size + len(body)
    ident = b"\x7fELF" + bytes([2 if wide else 1, 2 if big else 1, 1]) + bytes(9)
    header = ident + struct.pack(e + "HHI" + word * 3 + "IHHHHHH", 2, machine, 1, 0, 0, shoff, 0,
                                 header_size, 0, 0, 64 if wide else 40, 4, 3)

    def section(name, kind, offset, size, link=0, info=0):
        return struct.pack(e + "II" + word * 4 + "II" + word * 2, name, kind, 0, 0, offset, size,
                           link, info, 1, 0)

    sections = section(0, 0, 0, 0)
    sections += section(1, 3, header_size, len(dynstr))
    sections += section(9, 0x6ffffffe, header_size + len(dynstr), len(verneed), 1, 1)
    sections += section(24, 3, header_size + len(dynstr) + len(verneed), len(names))
    return header + body + sections


def elf_seeds():
    write("elf_needs", "x86_64", elf_file(62))
    write("elf_needs", "aarch64-newer", elf_file(183, versions=("GLIBC_2.38", "GLIBC_PRIVATE")))
    write("elf_needs", "ppc-big-32", elf_file(20, big=True, wide=False))


def main():
    # Seeds are rewritten; inputs the fuzzers found (regression-*) stay.
    payload_seeds()
    xml_seeds()
    container_seeds()
    platform_seeds()
    onefile_seeds()
    elf_seeds()


if __name__ == "__main__":
    main()
