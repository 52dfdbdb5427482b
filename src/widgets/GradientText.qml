import QtQuick
import Brivane

// Text in the brand gradient, from indigo at its first letter to cyan at its
// last; screen readers read it as static text.
GradientTextItem {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
