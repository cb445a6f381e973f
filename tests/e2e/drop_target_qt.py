#!/usr/bin/python3
"""A Qt 5 drop target for the end-to-end drag test, the way Qt music software and KDE's file
manager take file drops: a plain widget that accepts the action Qt proposes.

usage: drop_target_qt.py X Y WIDTH HEIGHT OUT_FILE

Prints the same lines as drop_target.py: "ready <xid>" once shown, "motion X Y ACTION" for every
position a drag over it reports, then "drop ACTION" and "uri <uri>" for each URI of the one
drop, which also go to OUT_FILE, one a line; then exits with status 0.
"""

import sys

from PyQt5.QtCore import Qt, QTimer, QUrl
from PyQt5.QtWidgets import QApplication, QWidget

ACTIONS = {Qt.CopyAction: "copy", Qt.MoveAction: "move", Qt.LinkAction: "link"}


class DropTarget(QWidget):
    def __init__(self, out_path):
        super().__init__(None, Qt.FramelessWindowHint)
        self.out_path = out_path
        self.setWindowTitle("Quorvel Qt drop target")
        self.setAcceptDrops(True)

    def dragEnterEvent(self, event):
        if event.mimeData().hasUrls():
            event.acceptProposedAction()

    def dragMoveEvent(self, event):
        event.acceptProposedAction()
        print("motion", event.pos().x(), event.pos().y(), ACTIONS.get(event.dropAction(), "none"), flush=True)

    def dropEvent(self, event):
        event.acceptProposedAction()
        uris = [url.toString(QUrl.FullyEncoded) for url in event.mimeData().urls()]
        with open(self.out_path, "w", encoding="utf-8") as out:
            out.writelines(uri + "\n" for uri in uris)
        print("drop", ACTIONS.get(event.dropAction(), "none"), flush=True)
        for uri in uris:
            print("uri", uri, flush=True)
        # Qt answers the drop once this handler returns; leave after that.
        QTimer.singleShot(0, QApplication.instance().quit)

    def showEvent(self, event):
        super().showEvent(event)
        QTimer.singleShot(0, lambda: print("ready", int(self.winId()), flush=True))


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    app = QApplication(sys.argv[:1] + ["-platform", "xcb"])
    target = DropTarget(sys.argv[5])
    target.setGeometry(x, y, width, height)
    target.show()
    app.exec_()


if __name__ == "__main__":
    main()
