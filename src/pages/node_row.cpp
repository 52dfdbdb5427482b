/*
 * Turns one JSON entry of the node list into the texts, colours and bar fill of its row.
 * NodeRow::of reads each member through helpers that check its kind first, so a wrong one falls
 * back to a default instead of throwing, and it notes apart from the value whether a figure was
 * sent. The text and colour methods go by those flags, while loadFraction works from the number
 * alone.
 */
#include "pages/node_row.h"

#include <algorithm>
#include <optional>
#include <charconv>
#include <cmath>

using nlohmann::json;

const QColor NodeRow::Green = QColor::fromRgba(0xFF34D399);
const QColor NodeRow::Amber = QColor::fromRgba(0xFFFBBF24);
const QColor NodeRow::Red = QColor::fromRgba(0xFFF43F5E);
const QColor NodeRow::Unknown = QColor::fromRgba(0xFF8B96BB);
const QString NodeRow::Missing = QStringLiteral("—");

namespace {

// The pointer leads into entry itself, so it must not outlive it. A JSON null is returned like a
// value; the callers' kind checks make it missing.
const json *member(const json &entry, const char *name)
{
    if (!entry.is_object())
        return nullptr;
    const auto it = entry.find(name);
    return it == entry.end() ? nullptr : &*it;
}

std::optional<QString> text(const json &entry, const char *name)
{
    const json *value = member(entry, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// A whole number; a real one loses its fraction (cut toward zero). Values
// beyond what a row can show are held at the largest it can.
qint64 wholeNumber(const json &entry, const char *name)
{
    // Up to 2^53 a double holds whole numbers exactly, so the bounds of the clamp on reals lose
    // nothing.
    constexpr qint64 Limit = qint64(1) << 53;
    const json *value = member(entry, name);
    if (!value || !value->is_number())
        return 0;
    // Tested first because is_number_integer() is true for unsigned values too: 2^63 read as
    // signed would turn negative and be held at -2^53.
    if (value->is_number_unsigned())
        return qint64(std::min<std::uint64_t>(value->get<std::uint64_t>(), Limit));
    if (value->is_number_integer())
        return std::clamp<qint64>(value->get<std::int64_t>(), -Limit, Limit);
    // Clamped while still a double, as converting one outside the range of qint64 is undefined.
    // 38.9 gives 38.
    const double real = std::trunc(value->get<double>());
    return qint64(std::clamp(real, double(-Limit), double(Limit)));
}

double realNumber(const json &entry, const char *name)
{
    const json *value = member(entry, name);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// Each bound belongs to the worse colour: with 100 and 200, 99 is green, 100 amber and 200 red.
QColor colourOf(qint64 value, qint64 amberFrom, qint64 redFrom)
{
    if (value < amberFrom)
        return NodeRow::Green;
    return value < redFrom ? NodeRow::Amber : NodeRow::Red;
}

} // namespace

NodeRow NodeRow::of(const json &entry)
{
    NodeRow row;
    if (const auto name = text(entry, "name")) {
        row.name = *name;
        row.hasName = true;
    }
    if (const auto flag = text(entry, "flag")) {
        row.flag = *flag;
        row.hasFlag = true;
    }
    row.delay = wholeNumber(entry, "delay");
    row.load = wholeNumber(entry, "load");
    row.bandwidth = wholeNumber(entry, "bandwidth");
    row.uptime = realNumber(entry, "uptime");
    // The same test as in wholeNumber and realNumber, so flag and figure agree: "38" sent as text
    // leaves 0 and false.
    const auto sent = [&entry](const char *name) {
        const json *value = member(entry, name);
        return value && value->is_number();
    };
    row.hasDelay = sent("delay");
    row.hasLoad = sent("load");
    row.hasBandwidth = sent("bandwidth");
    row.hasUptime = sent("uptime");
    const json *isReal = member(entry, "isReal");
    row.isReal = isReal && isReal->is_boolean() && isReal->get<bool>();
    row.region = text(entry, "region").value_or(QString());
    return row;
}

QString NodeRow::delayText() const
{
    return hasDelay ? QString::number(delay) + QStringLiteral(" ms") : Missing;
}

QString NodeRow::loadText() const
{
    return hasLoad ? QString::number(load) + QLatin1Char('%') : Missing;
}

QString NodeRow::bandwidthText() const
{
    return hasBandwidth ? QString::number(bandwidth) + QStringLiteral(" Mbps") : Missing;
}

QString NodeRow::uptimeText() const
{
    return QStringLiteral("在线 ") + (hasUptime ? shortestDecimal(uptime) + QLatin1Char('%') : Missing);
}

QColor NodeRow::delayColor() const
{
    return hasDelay ? colourOf(delay, 100, 200) : Unknown;
}

QColor NodeRow::loadColor() const
{
    return hasLoad ? colourOf(load, 25, 50) : Unknown;
}

double NodeRow::loadFraction() const
{
    // A load of 42 fills 0.42 and one of 130 the whole bar; a missing load is 0 and leaves it
    // empty.
    return std::clamp(double(load) / 100.0, 0.0, 1.0);
}

QString NodeRow::shortestDecimal(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0.0");
    // The longest fixed form of a double is some 330 characters.
    char buffer[400];
    // Without a precision, to_chars writes the shortest digits that read back the same, and fixed
    // rules out an exponent. It adds no terminator, hence the explicit length below.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc())
        return QStringLiteral("0.0");
    QString result = QString::fromLatin1(buffer, end - buffer);
    if (!result.contains(QLatin1Char('.')))
        result += QStringLiteral(".0");
    return result;
}
