#!/usr/bin/python3
"""Writes an attribute set in the child-element form, as another tool would.

Usage: write_child_form.py ROOT ENTRIES OUTPUT
ENTRIES holds one line per attribute, "<hex name> <hex value>" (UTF-8 bytes).
OUTPUT gets an indented UTF-8 document with an XML declaration and CRLF line
ends: <ROOT><attribute><name>..</name><value>..</value></attribute>...</ROOT>.
"""
import sys
import xml.etree.ElementTree as ET


def main():
    root_name, entries_path, output_path = sys.argv[1:4]
    root = ET.Element(root_name)
    with open(entries_path, "r", encoding="ascii") as entries:
        for line in entries:
            line = line.strip()
            if not line:
                continue
            name_hex, value_hex = line.split(" ")
            attribute = ET.SubElement(root, "attribute")
            ET.SubElement(attribute, "name").text = bytes.fromhex(name_hex).decode("utf-8")
            ET.SubElement(attribute, "value").text = bytes.fromhex(value_hex).decode("utf-8")
    ET.indent(root, space="  ")
    text = ET.tostring(root, encoding="utf-8", xml_declaration=True)
    with open(output_path, "wb") as output:
        output.write(text.replace(b"\n", b"\r\n"))


if __name__ == "__main__":
    main()
