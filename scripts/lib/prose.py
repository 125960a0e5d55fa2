#!/usr/bin/env python3
"""Copies the prose of source files into a mirror folder for the spell check.

  prose.py OUT FILE...

Each FILE is written to OUT/FILE with its line numbers kept and everything but
its prose blanked: of C and C++ files the comments only (code, string and
character literals are the program's own texts, not prose), of Markdown files
the text without code blocks and code spans (what they quote is code, commands
or the system's own messages, spelled as the system spells them).
"""
import os
import re
import sys


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def cpp_comments(src):
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if src.startswith("//", i):
            end = src.find("\n", i)
            end = n if end < 0 else end
            out.append("  " + src[i + 2:end])
            i = end
        elif src.startswith("/*", i):
            end = src.find("*/", i + 2)
            end = n if end < 0 else end
            out.append("  " + src[i + 2:end] + "  ")
            i = end + 2
        elif c == '"' or c == "'":
            # A quote after a digit is a digit separator (10'000), not a literal.
            if c == "'" and i > 0 and src[i - 1].isalnum() and not re.match(r"(u8|[uUL])$", src[max(0, i - 2):i]):
                out.append(" ")
                i += 1
                continue
            raw = re.search(r"(?:u8|[uUL])?R$", src[max(0, i - 3):i])
            if c == '"' and raw and (i - len(raw.group(0)) == 0 or not (src[i - len(raw.group(0)) - 1].isalnum()
                                                                       or src[i - len(raw.group(0)) - 1] == "_")):
                delim_end = src.find("(", i + 1)
                delim = src[i + 1:delim_end]
                end = src.find(")" + delim + '"', delim_end)
                end = n if end < 0 else end + len(delim) + 2
            else:
                end = i + 1
                while end < n and src[end] != c and src[end] != "\n":
                    end += 2 if src[end] == "\\" else 1
                end = min(end + 1, n)
            out.append(blank(src[i:end]))
            i = end
        else:
            out.append(c if c == "\n" else " ")
            i += 1
    return "".join(out)


def markdown_prose(src):
    lines = src.split("\n")
    fenced = False
    for k, line in enumerate(lines):
        if re.match(r"\s*(```|~~~)", line):
            fenced = not fenced
            lines[k] = ""
        elif fenced:
            lines[k] = ""
        else:
            # Code spans, and link targets (paths and addresses).
            line = re.sub(r"(`+)(.+?)\1", lambda m: blank(m.group(0)), line)
            lines[k] = re.sub(r"\]\([^)]*\)", lambda m: blank(m.group(0)), line)
    return "\n".join(lines)


def main():
    out_dir, files = sys.argv[1], sys.argv[2:]
    for name in files:
        with open(name, encoding="utf-8", errors="replace") as f:
            src = f.read()
        prose = markdown_prose(src) if name.endswith(".md") else cpp_comments(src)
        rel = os.path.relpath(name)
        if rel.startswith(".."):
            sys.exit("prose.py: %s is outside the current folder" % name)
        target = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(prose)


if __name__ == "__main__":
    main()
