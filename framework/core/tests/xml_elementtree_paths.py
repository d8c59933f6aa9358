#!/usr/bin/python3
"""Prints the (path, value) entries of an XML file as Python's ElementTree reads it.

The order and text rules are the framework decoder's: the root entry (no value)
first, attribute entries at the start of their element, element entries at their
end; an element's text is its runs of character data (the text before the first
child and the tail after each child), each trimmed of white space at both ends,
the non-empty ones joined with one blank. <?define name = "value"?> instructions
define variables that later $(name) references use.

Output: one line per entry, "<hex path> <hex value>" or "<hex path> -" for the
root entry. Exit status 1 with the line on stderr when the document is not
well-formed.
"""
import re
import sys
import xml.etree.ElementTree as ET

WHITE = " \t\n\r\x0b\x0c"
DEFINE = re.compile(r'^[ \t\r\n\x0b\x0c]*([A-Za-z0-9_]+)[ \t\r\n\x0b\x0c]*=[ \t\r\n\x0b\x0c]*"([^"]*)"[ \t\r\n\x0b\x0c]*$')


class Failed(Exception):
    pass


def expand(text, variables):
    if not variables:
        return text
    out = []
    i = 0
    while i < len(text):
        if text[i] != "$":
            out.append(text[i])
            i += 1
            continue
        m = re.match(r"\$\(([A-Za-z0-9_]+)\)", text[i:])
        if not m or m.group(1) not in variables:
            raise Failed("bad reference in %r" % text)
        out.append(variables[m.group(1)])
        i += m.end()
    return "".join(out)


def element_text(element):
    runs = [element.text] + [child.tail for child in element]
    parts = [run.strip(WHITE) for run in runs if run]
    return " ".join(part for part in parts if part)


def entries(data):
    parser = ET.XMLPullParser(events=("start", "end", "pi"))
    parser.feed(data)
    parser.close()
    variables = {}
    path = []
    result = []
    for event, element in parser.read_events():
        if event == "pi":
            target, _, rest = element.text.partition(" ")
            m = DEFINE.match(rest)
            if target != "define" or not m:
                raise Failed("processing instruction %r" % element.text)
            variables[m.group(1)] = expand(m.group(2), variables)
        elif event == "start":
            path.append(element.tag)
            joined = "/".join(path)
            if len(path) == 1:
                result.append((joined, None))
            for name, value in element.attrib.items():
                result.append((joined + "/" + name, expand(value, variables)))
        else:
            result.append(("/".join(path), expand(element_text(element), variables)))
            path.pop()
    return result


def hexed(text):
    return text.encode("utf-8").hex() if text else ""


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        result = entries(data)
    except ET.ParseError as error:
        print("line %d" % error.position[0], file=sys.stderr)
        return 1
    for path, value in result:
        print("%s %s" % (hexed(path), "-" if value is None else hexed(value)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
