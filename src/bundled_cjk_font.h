#pragma once

#include <QString>

// The client's texts are drawn in a cut of the system's CJK face that holds
// only the characters those texts use, built into the program's resources
// (cmake/bundled-cjk-font.cmake): it opens and draws at once, where the
// system's collection costs the first frame its parsing and megabytes of
// memory. Registered on the first call: the cut's family, with the system
// face behind it for every character it lacks (service texts, node names);
// or `systemFamily` itself when the cut was not built or was made from
// another face.
QString bundledCjkFamily(const QString &systemFamily);

// Puts a second cut, of the common characters (GB 2312's first level and
// symbols), between the client's cut and the system face, so that the
// service's texts (plan and node names, announcements) seldom need the
// system's collection and its megabytes. Called when the first screen that
// shows them is made, so that the login screen does not carry it; does
// nothing without the client's cut, or the second time.
void addCommonCjkCut();
