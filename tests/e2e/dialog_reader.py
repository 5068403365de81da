#!/usr/bin/env python3
"""Reads and presses the program's dialogs, and reads the page its window shows, through the
accessibility tree (at-spi2), as a screen reader or a user's assistive tool would.

  dialog_reader.py list                  prints the open dialogs as JSON:
                                         [{"title": ..., "texts": [...], "buttons": [...]}]
  dialog_reader.py press TEXT BUTTON     activates the button labelled BUTTON in the dialog that
                                         shows TEXT (or a text that contains it)
  dialog_reader.py pages                 prints the web pages shown as JSON:
                                         [{"address": ..., "texts": [...], "buttons": [...]}]

Exit status 0 on success, 1 when the dialog or button is not there, 2 when the accessibility bus
cannot be reached.
"""
import json
import sys

try:
    import pyatspi
except Exception as error:  # noqa: BLE001 - any import failure means no accessibility bus here
    print(f"pyatspi unavailable: {error}", file=sys.stderr)
    sys.exit(2)

DIALOG_ROLES = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT}
# What a page shows as text: headings, paragraphs, status lines and labels.
PAGE_TEXT_ROLES = {pyatspi.ROLE_HEADING, pyatspi.ROLE_PARAGRAPH, pyatspi.ROLE_STATUS_BAR, pyatspi.ROLE_LABEL}


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:  # noqa: BLE001 - a child that went away meanwhile
            continue
        yield from walk(child, depth + 1)


def dialogs():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and window.getRole() in DIALOG_ROLES:
                yield window


def pages():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
                yield node


def describe_page(document):
    attributes = dict(item.split(":", 1) for item in document.queryDocument().getAttributes() if ":" in item)
    texts, buttons = [], []
    for node in walk(document):
        role = node.getRole()
        if role in PAGE_TEXT_ROLES:
            value = text_of(node).strip()
            if value:
                texts.append(value)
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            buttons.append(node.name)
    return {"address": attributes.get("URI", ""), "texts": texts, "buttons": buttons}


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name or ""


def describe(window):
    texts, buttons = [], []
    for node in walk(window):
        role = node.getRole()
        if role == pyatspi.ROLE_LABEL:
            value = text_of(node)
            if value:
                texts.append(value)
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            buttons.append(node.name)
    return {"title": window.name, "texts": texts, "buttons": buttons}


def press(shown_text, label):
    for window in dialogs():
        if not any(shown_text in text for text in describe(window)["texts"]):
            continue
        for node in walk(window):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == label:
                action = node.queryAction()
                for index in range(action.nActions):
                    if action.getName(index) == "click":
                        action.doAction(index)
                        return True
                action.doAction(0)
                return True
    return False


def main(argv):
    try:
        if len(argv) == 2 and argv[1] == "list":
            print(json.dumps([describe(window) for window in dialogs()]))
            return 0
        if len(argv) == 2 and argv[1] == "pages":
            print(json.dumps([describe_page(document) for document in pages()]))
            return 0
        if len(argv) == 4 and argv[1] == "press":
            return 0 if press(argv[2], argv[3]) else 1
    except Exception as error:  # noqa: BLE001 - reported to the test as a failed read
        print(f"accessibility error: {error}", file=sys.stderr)
        return 2
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
