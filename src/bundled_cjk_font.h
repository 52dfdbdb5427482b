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
