/*
 * Decides which edit commands a text field can take now and carries them out on it. The field is
 * reached only through property, signal and method names. Changes in the field or the clipboard
 * are all passed on as stateChanged, after which the can... methods give fresh answers, since they
 * read the field at each call.
 */
#include "text_field_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMimeData>

namespace {

// QQuickTextInput::EchoMode::Normal: the only mode that shows the text.
constexpr int NormalEcho = 0;

} // namespace

TextFieldMenu::TextFieldMenu(QObject *parent)
    : QObject(parent)
{
    // The clipboard's content decides canPaste, so its changes count whichever field is set.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &TextFieldMenu::stateChanged);
}

void TextFieldMenu::setField(QQuickItem *field)
{
    if (_field == field)
        return;
    // Drops the links to the previous field first, so that its later changes no longer raise
    // stateChanged here.
    for (const QMetaObject::Connection &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _field = field;
    if (field) {
        // Whatever the entries depend on, by name: the field is a QML type.
        const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSignal("stateChanged()"));
        const QMetaObject *meta = field->metaObject();
        // indexOfSignal matches the full signature, parameter types included. A signal the field
        // lacks gives -1 and is passed over.
        for (const char *signal : {"textChanged()", "selectedTextChanged()", "readOnlyChanged(bool)",
                                   "echoModeChanged(QQuickTextInput::EchoMode)", "enabledChanged()"}) {
            const int index = meta->indexOfSignal(signal);
            if (index >= 0)
                _connections.append(connect(field, meta->method(index), this, changed));
        }
        _connections.append(connect(field, &QObject::destroyed, this, &TextFieldMenu::stateChanged));
    }
    emit fieldChanged();
    emit stateChanged();
}

QString TextFieldMenu::_text() const
{
    return _field ? _field->property("text").toString() : QString();
}

QString TextFieldMenu::_selectedText() const
{
    return _field ? _field->property("selectedText").toString() : QString();
}

bool TextFieldMenu::_readOnly() const
{
    // No field or a disabled one counts as read-only, which rules out cut and paste.
    return !_field || !_field->isEnabled() || _field->property("readOnly").toBool();
}

bool TextFieldMenu::offersCopy() const
{
    // In the other echo modes neither cut nor copy is offered, as both build on this check.
    return _field && _field->property("echoMode").toInt() == NormalEcho;
}

bool TextFieldMenu::canCut() const
{
    return offersCopy() && !_readOnly() && !_selectedText().isEmpty();
}

bool TextFieldMenu::canCopy() const
{
    // Unlike cut, this works in a read-only or disabled field.
    return offersCopy() && !_selectedText().isEmpty();
}

bool TextFieldMenu::canPaste() const
{
    if (_readOnly())
        return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasText() && !data->text().isEmpty();
}

bool TextFieldMenu::canSelectAll() const
{
    const QString text = _text();
    // False once everything is selected: 3 of 3 characters leave nothing to add.
    return _field && _field->isEnabled() && !text.isEmpty() && _selectedText().size() < text.size();
}

bool TextFieldMenu::isMenuKey(int key, int modifiers) const
{
    // The keypad flag is ignored but other modifiers must match exactly, so Ctrl+Shift+F10 is not
    // a menu key.
    const auto mods = Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier;
    return (key == Qt::Key_Menu && mods == Qt::NoModifier) || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

void TextFieldMenu::_invoke(const char *method)
{
    if (_field)
        QMetaObject::invokeMethod(_field, method);
}

void TextFieldMenu::cut()
{
    // Checked again at the call, as are the other commands, so an entry that no longer applies
    // does nothing.
    if (canCut())
        _invoke("cut");
}

void TextFieldMenu::copy()
{
    if (canCopy())
        _invoke("copy");
}

void TextFieldMenu::paste()
{
    if (canPaste())
        _invoke("paste");
}

void TextFieldMenu::selectAll()
{
    if (canSelectAll())
        _invoke("selectAll");
}
