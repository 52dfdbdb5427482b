#pragma once

#include <QByteArray>
#include <QString>

// Turns free text into a query value that is safe to send as it stands.
//
// Characters that may stand in a query are kept; every other character
// becomes the percent-escapes of its UTF-8 bytes (upper-case hex). A "%"
// that begins an escape keeps it (hex in upper case, and the escape of an
// unreserved character becomes that character); a lone "%" becomes "%25".
// The delimiters "&", "=", "+" and "#" are escaped too, so that a value can
// never add, cut or end query members.
QByteArray normalizedQueryValue(const QString &value);
