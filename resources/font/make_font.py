#!/usr/bin/python3
"""Makes the editor's font, resources/font/yozai.ttf, and its licence text, OFL.txt.

The font is a subset of LXGW WenKai Regular (Debian's fonts-lxgw-wenkai, SIL Open Font
License 1.1) holding printable ASCII and every other character that appears in the editor's
sources (captions, tooltips, status texts). "LXGW" and "霞鹜" are Reserved Font Names of the
original, so the subset, a modified version, is renamed: its family is "Yozai", the identifier
the editor registers it under. Copyright and licence entries stay as they are.

Run it again (with /usr/bin/python3 and python3-fonttools) whenever an editor text gains a
character, then rebuild and commit yozai.ttf:

    resources/font/make_font.py

The output depends only on the source font and the editor's sources.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTFont

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SOURCE_FONT = pathlib.Path("/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf")
DEBIAN_COPYRIGHT = pathlib.Path("/usr/share/doc/fonts-lxgw-wenkai/copyright")
FAMILY = "Yozai"


def editor_characters():
    chars = {chr(c) for c in range(0x20, 0x7F)}
    for path in sorted((ROOT / "ui").rglob("*")):
        if path.suffix in (".h", ".cpp"):
            chars.update(ch for ch in path.read_text(encoding="utf-8") if ord(ch) > 0x7E)
    chars.discard("\n")
    return "".join(sorted(chars))


def ofl_text():
    """The licence as Debian ships it with the font, under the font's copyright lines."""
    text = DEBIAN_COPYRIGHT.read_text(encoding="utf-8")
    block = text[text.index("License: OFL-1.1\n -----"):]
    lines = []
    for line in block.splitlines()[1:]:
        if line and not line.startswith(" "):
            break
        line = line[1:] if line.startswith(" ") else line
        lines.append("" if line == "." else line)
    while lines and not lines[-1]:
        lines.pop()
    header = [
        "The font resources/font/yozai.ttf is a subset of LXGW WenKai Regular, renamed \"Yozai\"",
        "as the Reserved Font Names \"LXGW\" and \"霞鹜\" of the original require.",
        "",
        "Copyright 2021-2023 LXGW (https://github.com/lxgw/LxgwWenKai)",
        "Copyright 2020 The Klee Project Authors (https://github.com/fontworks-fonts/Klee)",
        "With Reserved Font Names \"霞鹜\" and \"LXGW\".",
        "",
    ]
    return "\n".join(header + lines) + "\n"


def main():
    if not SOURCE_FONT.exists():
        sys.exit(f"{SOURCE_FONT} is missing: apt-get install fonts-lxgw-wenkai")
    chars = editor_characters()
    with tempfile.TemporaryDirectory() as tmp:
        text_file = pathlib.Path(tmp) / "chars.txt"
        text_file.write_text(chars, encoding="utf-8")
        subset = pathlib.Path(tmp) / "subset.ttf"
        subprocess.run([sys.executable, "-m", "fontTools.subset", str(SOURCE_FONT),
                        f"--text-file={text_file}", f"--output-file={subset}",
                        "--layout-features=kern,liga,locl", "--name-IDs=0,1,2,3,4,5,6,13,14",
                        "--name-languages=1033", "--no-hinting", "--desubroutinize"], check=True)
        font = TTFont(str(subset), recalcTimestamp=False)
        version = "1.250"
        names = {1: FAMILY, 2: "Regular", 3: f"{FAMILY}:Version {version} (subset of LXGW WenKai)",
                 4: FAMILY, 5: f"Version {version}", 6: f"{FAMILY}-Regular"}
        table = font["name"]
        table.names = [n for n in table.names if n.nameID not in names and n.nameID not in (16, 17)]
        for name_id, value in names.items():
            table.setName(value, name_id, 3, 1, 0x409)
            table.setName(value, name_id, 1, 0, 0)
        out = HERE / "yozai.ttf"
        font.save(str(out))
    (HERE / "OFL.txt").write_text(ofl_text(), encoding="utf-8")
    missing = [c for c in chars if ord(c) not in TTFont(str(out))["cmap"].getBestCmap()]
    print(f"{out}: {out.stat().st_size} bytes, {len(chars)} characters"
          + (f", not in the source font: {''.join(missing)!r}" if missing else ""))


if __name__ == "__main__":
    main()
