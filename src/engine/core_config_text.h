#pragma once

#include <QString>
#include <QStringView>

// The proxy core's configuration file as text. The client writes its own
// control section (the control address and its secret) in front of the
// service's configuration, and the core's YAML reader refuses a mapping key
// defined twice, so the service's own control entries are left out.
namespace coreconfig {

// A top-level key of the control section: "secret", and every key that
// starts with "external-controller" or "external-ui".
bool isControlKey(QStringView key);

// `config` without its top-level control entries. An entry goes with every
// line that continues its value: more indented lines (a nested mapping, a
// block scalar), sequence items at the key's column, and the lines of a
// quoted scalar or flow collection that goes on past the key's line. Empty
// lines and comments at the left margin stay, and so does every byte of the
// other entries.
QString withoutControlEntries(const QString &config);

} // namespace coreconfig
