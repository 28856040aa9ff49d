#!/usr/bin/env python3
"""Reads the PE file of the Windows program and checks what Windows and its
users see of it before it runs: the DLLs it needs (Windows' own only: the
program is linked -static, and its window is inside it), the subsystem (a
windowed program opens no console), the version resource Explorer shows, the
icon group and the manifest (common controls 6, per-monitor scaling).

The release's only program file is tervold-launcher.exe: the window and its
page are part of it, and it reaches the WebView2 runtime itself. Beside it
lie README.txt and, only when a distributor chose to ship it, Microsoft's
WebView2Loader.dll.

    pe_check.py PROGRAM.exe VERSION
    pe_check.py --imports-only MODULE.dll    the DLLs it needs, alone
    pe_check.py --release FOLDER VERSION     a release folder: those files
                                             only, and the program checked

Prints every failed check and exits 1 when there is one.
"""

import os

import struct
import sys
import xml.etree.ElementTree as ET

# DLLs that every supported Windows (10 and later) has in System32. Anything
# else (libstdc++-6.dll, libwinpthread-1.dll, zlib1.dll, libcurl.dll...)
# would be missing on a user's machine.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "shlwapi.dll", "comctl32.dll", "winhttp.dll",
    "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "secur32.dll", "ntdll.dll",
    "msvcrt.dll", "ucrtbase.dll", "iphlpapi.dll", "normaliz.dll", "userenv.dll",
    "version.dll", "dwmapi.dll", "uxtheme.dll", "shcore.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-",)  # the C runtime's and the OS's API sets

IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file: no PE signature")
        coff = pe + 4
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def imported_dlls(self):
        return self.load_time_dlls() + self.delay_loaded_dlls()

    def load_time_dlls(self):
        names = []
        rva, _ = self.directory(1)  # imports
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<IIIII", self.data, at)
                if not any(entry):
                    break
                names.append(self.string(entry[3]))
                at += 20
        return names

    def delay_loaded_dlls(self):
        """DLLs loaded at the first call of one of their functions."""
        names = []
        rva, _ = self.directory(13)  # delay-load imports
        if rva:
            at = self.offset(rva)
            while True:
                entry = struct.unpack_from("<8I", self.data, at)
                if not any(entry):
                    break
                names.append(self.string(entry[1]))
                at += 32
        return names

    def resources(self):
        """{(type, name): data} of the first language of each resource."""
        rva, _ = self.directory(2)
        if not rva:
            return {}
        base = self.offset(rva)

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                if ident & 0x80000000:  # a name, not a number
                    at = base + (ident & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    ident = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield ident, target

        found = {}
        for rtype, t in entries(0):
            for name, n in entries(t & 0x7FFFFFFF):
                for _, leaf in entries(n & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found.setdefault((rtype, name), self.data[start:start + size])
        return found


def version_blocks(data, at=0):
    """One VS_VERSIONINFO-style block: (key, value bytes, is text, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        block, child_end = version_blocks(data, child)
        children.append(block)
        child = (child_end + 3) & ~3
    return (key, value, is_text, children), end


def check_imports(pe):
    failures = []
    if pe.machine != 0x8664:
        failures.append(f"machine {pe.machine:#x}, not x86-64")
    dlls = pe.imported_dlls()
    if not any(d.lower() == "kernel32.dll" for d in dlls):
        failures.append(f"imports read wrongly: {dlls}")
    for dll in dlls:
        lower = dll.lower()
        if not (lower in SYSTEM_DLLS or lower.startswith(SYSTEM_DLL_PREFIXES)):
            failures.append(f"imports {dll}, which is not one of Windows' own DLLs")
    return failures


def check(pe, version):
    failures = check_imports(pe)

    def expect(ok, what):
        if not ok:
            failures.append(what)

    expect(pe.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI,
           f"subsystem {pe.subsystem}, not Windows GUI ({IMAGE_SUBSYSTEM_WINDOWS_GUI})")

    resources = pe.resources()

    # Version resource: what Explorer's properties show.
    raw = next((d for (t, _), d in resources.items() if t == RT_VERSION), None)
    expect(raw is not None, "no version resource")
    if raw is not None:
        (key, fixed, _, children), _ = version_blocks(raw)
        expect(key == "VS_VERSION_INFO", f"version resource key {key!r}")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        expect(signature == 0xFEEF04BD, "version resource without its fixed part")
        numbers = tuple(int(p) for p in version.split(".")) + (0,)
        quad = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        expect(quad(file_ms, file_ls) == numbers, f"numeric file version {quad(file_ms, file_ls)}")
        expect(quad(product_ms, product_ls) == numbers,
               f"numeric product version {quad(product_ms, product_ls)}")
        strings = {}
        for block in children:
            if block[0] == "StringFileInfo":
                for table in block[3]:
                    for name, value, _, _ in table[3]:
                        strings[name] = value.decode("utf-16-le").rstrip("\0")
        wanted = {
            "CompanyName": "tervold",
            "FileDescription": "Tervold Launcher",
            "ProductName": "Tervold Launcher",
            "FileVersion": version,
            "ProductVersion": version,
        }
        for name, value in wanted.items():
            expect(strings.get(name) == value, f"{name} is {strings.get(name)!r}, not {value!r}")

    # Icon group: the sizes Explorer, the taskbar and Alt+Tab pick from.
    group = next((d for (t, _), d in resources.items() if t == RT_GROUP_ICON), None)
    expect(group is not None, "no icon group")
    if group is not None:
        _, kind, count = struct.unpack_from("<HHH", group)
        expect(kind == 1, "icon group of cursors")
        icons = {}
        for i in range(count):
            width, height, _, _, _, bits, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            icons[width or 256] = (height or 256, bits, resources.get((RT_ICON, ident)))
        expect(sorted(icons) == [16, 32, 48, 256], f"icon sizes {sorted(icons)}, not 16, 32, 48, 256")
        for size, (height, bits, image) in sorted(icons.items()):
            expect(height == size, f"icon {size} is {height} high")
            expect(bits == 32, f"icon {size} has {bits} bits per pixel in the group")
            if image is None:
                failures.append(f"icon {size}: its image is missing")
                continue
            if size == 256:
                expect(image.startswith(PNG_SIGNATURE), "icon 256 is not a PNG")
                if image.startswith(PNG_SIGNATURE):
                    w, h, depth, colour = struct.unpack_from(">IIBB", image, 16)
                    expect((w, h) == (256, 256), f"icon 256's PNG is {w}x{h}")
                    expect((depth, colour) == (8, 6), "icon 256's PNG is not 8-bit RGBA")
            else:
                expect(not image.startswith(PNG_SIGNATURE), f"icon {size} is a PNG, not a bitmap")
                header, w, h2, _, bitcount = struct.unpack_from("<IiiHH", image)
                expect(header == 40 and (w, h2) == (size, 2 * size) and bitcount == 32,
                       f"icon {size}: bitmap {w}x{h2 // 2} at {bitcount} bits per pixel")

    # Manifest: Windows reads it before the program starts.
    manifest = next((d for (t, _), d in resources.items() if t == RT_MANIFEST), None)
    expect(manifest is not None, "no manifest")
    if manifest is not None:
        root = ET.fromstring(manifest)
        asm = "{urn:schemas-microsoft-com:asm.v1}"
        controls = [
            e for e in root.iter(asm + "assemblyIdentity")
            if e.get("name") == "Microsoft.Windows.Common-Controls"
        ]
        expect(len(controls) == 1, "manifest names no Common-Controls dependency")
        for e in controls:
            expect(e.get("version") == "6.0.0.0", f"Common-Controls version {e.get('version')}")
        aware = [e.text.strip() for e in root.iter() if e.tag.endswith("}dpiAwareness") and e.text]
        expect(bool(aware) and aware[0].split(",")[0].strip() == "PerMonitorV2",
               f"dpiAwareness {aware}, not PerMonitorV2 first")
        legacy = [e.text.strip() for e in root.iter() if e.tag.endswith("}dpiAware") and e.text]
        expect(legacy == ["true/pm"], f"dpiAware {legacy}, not true/pm (per monitor before Windows 10 1607)")

    return failures


RELEASE_FILES = {"tervold-launcher.exe", "README.txt"}
OPTIONAL_RELEASE_FILES = {"WebView2Loader.dll"}


def check_release(folder, version):
    names = set(os.listdir(folder))
    failures = [f"{folder}: {name} does not belong in the release"
                for name in sorted(names - RELEASE_FILES - OPTIONAL_RELEASE_FILES)]
    failures += [f"{folder}: {name} is missing" for name in sorted(RELEASE_FILES - names)]
    program = os.path.join(folder, "tervold-launcher.exe")
    if os.path.exists(program):
        with open(program, "rb") as f:
            failures += [f"{program}: {failure}" for failure in check(PeFile(f.read()), version)]
    return failures


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--release":
        failures = check_release(sys.argv[2], sys.argv[3])
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, version = sys.argv[1:]
    imports_only = path == "--imports-only"
    if imports_only:
        path = version
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    failures = check_imports(pe) if imports_only else check(pe, version)
    for failure in failures:
        print(f"{path}: {failure}")
    print(f"imports: {', '.join(pe.load_time_dlls())}")
    # GNU ld leaves the delay-import directory empty: MinGW builds show their
    # delay-loaded DLLs only in a run's list of loaded DLLs (WINEDEBUG=+loaddll).
    if pe.delay_loaded_dlls():
        print(f"delay-loaded: {', '.join(pe.delay_loaded_dlls())}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
