#include "RegistryHive.h"

#include "AnsiText.h"

#include <QSet>

#include <algorithm>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimLeft(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.sliced(i);
}

QByteArrayView trimRight(QByteArrayView text)
{
    qsizetype n = text.size();
    while (n > 0 && isSpace(text[n - 1]))
        --n;
    return text.first(n);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix)
{
    return text.size() >= prefix.size()
        && QByteArrayView(text.first(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Reads at most `maxDigits` hex digits from the start of `text` into `value`.
qsizetype readHexNumber(QByteArrayView text, qsizetype maxDigits, quint32 &value)
{
    qsizetype n = 0;
    value = 0;
    while (n < text.size() && n < maxDigits && hexDigit(text[n]) >= 0)
        value = value * 16 + quint32(hexDigit(text[n++]));
    return n;
}

// A quoted text starting at text[pos] == '"', where only \\ and \" are escapes;
// `pos` ends after the closing quote.
bool readQuoted(QByteArrayView text, qsizetype &pos, QByteArray &out)
{
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (pos >= text.size() || (text[pos] != '\\' && text[pos] != '"'))
                return false;
            out.append(text[pos++]);
        } else {
            out.append(c);
        }
    }
    return false;
}

QByteArray quoted(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

// A REG_SZ that fits between quotes on one line: one terminating zero and no line break.
bool isOneLineText(const QByteArray &data)
{
    return !data.isEmpty() && data.endsWith('\0') && data.indexOf('\0') == data.size() - 1
        && !data.contains('\r') && !data.contains('\n');
}

bool encodesExactly(const QString &text)
{
    return ansiToString(stringToAnsi(text)) == text;
}

} // namespace

RegistryHive::RegistryHive(const QString &rootName) : m_root(rootName)
{
    m_items.append({Kind::Header, {newLine("REGEDIT4")}, {}, {}});
    m_items.append({Kind::Blank, {newLine({})}, {}, {}});
}

std::optional<RegistryHive> RegistryHive::parse(QByteArrayView bytes, const QString &rootName,
                                                QString *error)
{
    QList<Line> lines;
    for (qsizetype pos = 0; pos < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', pos);
        Line line;
        if (end < 0) {
            // A last line may end in a bare "\r".
            const bool cr = bytes.back() == '\r';
            line.text = bytes.sliced(pos, bytes.size() - pos - (cr ? 1 : 0)).toByteArray();
            line.eol = cr ? "\r" : "";
            end = bytes.size();
        } else {
            const bool crlf = end > pos && bytes[end - 1] == '\r';
            line.text = bytes.sliced(pos, end - pos - (crlf ? 1 : 0)).toByteArray();
            line.eol = crlf ? "\r\n" : "\n";
            ++end;
        }
        lines.append(std::move(line));
        pos = end;
    }

    qsizetype lineNo = 0;
    auto fail = [&](const char *why) -> std::optional<RegistryHive> {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(lineNo + 1).arg(QLatin1String(why));
        return std::nullopt;
    };

    if (lines.isEmpty() || trimRight(lines[0].text) != "REGEDIT4")
        return fail("not a REGEDIT4 file");

    RegistryHive hive(rootName);
    hive.m_items.clear();
    if (lines[0].eol == "\r\n" || lines[0].eol == "\n")
        hive.m_eol = lines[0].eol;
    hive.m_items.append({Kind::Header, {lines[0]}, {}, {}});

    QSet<QString> keys;
    QSet<QString> names; // of the current section
    bool inSection = false;
    bool ownSection = false;
    for (lineNo = 1; lineNo < lines.size(); ++lineNo) {
        const QByteArrayView text = trimLeft(lines[lineNo].text);
        Item item{Kind::Blank, {lines[lineNo]}, {}, {}};
        if (text.isEmpty()) {
            item.kind = Kind::Blank;
        } else if (text[0] == ';') {
            item.kind = Kind::Comment;
        } else if (text[0] == '[') {
            const QByteArrayView line = trimRight(text);
            if (line.size() < 2 || line.back() != ']')
                return fail("key line without ']'");
            const QString name = ansiToString(line.sliced(1, line.size() - 2));
            if (name.startsWith(QLatin1Char('-')))
                return fail("key deletion in a hive");
            const qsizetype slash = name.indexOf(QLatin1Char('\\'));
            const QString root = slash < 0 ? name : name.left(slash);
            inSection = true;
            names.clear();
            ownSection = root.compare(rootName, Qt::CaseInsensitive) == 0;
            if (!ownSection) {
                item.kind = Kind::ForeignKey; // kept, never looked at
            } else {
                item.kind = Kind::Key;
                item.path = slash < 0 ? QString() : name.mid(slash + 1);
                if (slash >= 0 && (item.path.isEmpty() || !isValidKeyPath(item.path)))
                    return fail("malformed key name");
                const QString folded = item.path.toCaseFolded();
                if (keys.contains(folded))
                    return fail("key named twice");
                keys.insert(folded);
            }
        } else if (text[0] == '"' || text[0] == '@') {
            if (!inSection)
                return fail("value outside a key");
            item.kind = Kind::Value;
            qsizetype pos = 1;
            if (text[0] == '"') {
                QByteArray name;
                pos = 0;
                if (!readQuoted(text, pos, name))
                    return fail("malformed value name");
                item.value.name = ansiToString(name);
            }
            QByteArrayView rest = trimLeft(text.sliced(pos));
            if (rest.isEmpty() || rest[0] != '=')
                return fail("value without '='");
            rest = trimLeft(rest.sliced(1));
            if (!rest.isEmpty() && rest[0] == '"') {
                QByteArray data;
                pos = 0;
                if (!readQuoted(rest, pos, data) || !trimLeft(rest.sliced(pos)).isEmpty())
                    return fail("malformed text value");
                item.value.type = REG_SZ;
                item.value.data = data.append('\0');
            } else if (startsWithNoCase(rest, "dword:")) {
                rest = rest.sliced(6);
                quint32 number = 0;
                const qsizetype digits = readHexNumber(rest, 8, number);
                if (digits == 0 || !trimLeft(rest.sliced(digits)).isEmpty())
                    return fail("malformed dword value");
                item.value.type = REG_DWORD;
                for (int i = 0; i < 4; ++i)
                    item.value.data.append(char(number >> (8 * i)));
            } else if (startsWithNoCase(rest, "hex")) {
                rest = rest.sliced(3);
                item.value.type = REG_BINARY;
                if (!rest.isEmpty() && rest[0] == '(') {
                    const qsizetype digits = readHexNumber(rest.sliced(1), 8, item.value.type);
                    if (digits == 0 || rest.size() < digits + 2 || rest[digits + 1] != ')')
                        return fail("malformed hex type");
                    rest = rest.sliced(digits + 2);
                }
                if (rest.isEmpty() || rest[0] != ':')
                    return fail("malformed hex value");
                rest = rest.sliced(1);
                // Bytes "1f,00,...", continued on the next line after a trailing backslash.
                bool byteDue = false;
                bool first = true;
                for (;;) {
                    rest = trimLeft(rest);
                    if (rest.isEmpty()) {
                        if (byteDue)
                            return fail("hex list ends in ','");
                        break;
                    }
                    const bool continued = rest[0] == '\\' && trimLeft(rest.sliced(1)).isEmpty();
                    if (continued && (byteDue || first)) {
                        if (++lineNo >= lines.size())
                            return fail("hex list continued past the end");
                        item.lines.append(lines[lineNo]);
                        rest = lines[lineNo].text;
                        continue;
                    }
                    quint32 byte = 0;
                    const qsizetype digits = readHexNumber(rest, 2, byte);
                    if (digits == 0)
                        return fail("malformed hex byte");
                    item.value.data.append(char(byte));
                    rest = trimLeft(rest.sliced(digits));
                    first = false;
                    byteDue = false;
                    if (rest.isEmpty())
                        break;
                    if (rest[0] != ',')
                        return fail("malformed hex list");
                    rest = rest.sliced(1);
                    byteDue = true;
                }
            } else {
                return fail("unknown value form");
            }
            if (ownSection) {
                const QString folded = item.value.name.toCaseFolded();
                if (names.contains(folded))
                    return fail("value named twice in one key");
                names.insert(folded);
            }
        } else {
            return fail("not a key, value or comment");
        }
        hive.m_items.append(std::move(item));
    }
    return hive;
}

QByteArray RegistryHive::toBytes() const
{
    QByteArray out;
    for (const Item &item : m_items) {
        for (const Line &line : item.lines)
            out += line.text + line.eol;
    }
    return out;
}

bool RegistryHive::isValidKeyPath(const QString &path)
{
    if (path.isEmpty())
        return true;
    if (!isValidValueName(path))
        return false; // the same characters a value name may not have
    const QStringList parts = path.split(QLatin1Char('\\'));
    return std::none_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); });
}

bool RegistryHive::isValidValueName(const QString &name)
{
    return !name.contains(QLatin1Char('\r')) && !name.contains(QLatin1Char('\n'))
        && encodesExactly(name);
}

bool RegistryHive::KeyExists(const QString &path) const
{
    if (path.isEmpty())
        return true;
    const QString below = path + QLatin1Char('\\');
    return std::any_of(m_items.begin(), m_items.end(), [&](const Item &item) {
        return item.kind == Kind::Key
            && (item.path.compare(path, Qt::CaseInsensitive) == 0
                || item.path.startsWith(below, Qt::CaseInsensitive));
    });
}

QStringList RegistryHive::keyPaths() const
{
    QStringList paths;
    for (const Item &item : m_items) {
        if (item.kind == Kind::Key)
            paths.append(item.path);
    }
    return paths;
}

qsizetype RegistryHive::findKey(const QString &path) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].kind == Kind::Key && m_items[i].path.compare(path, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype RegistryHive::sectionEnd(qsizetype keyIndex) const
{
    qsizetype i = keyIndex + 1;
    while (i < m_items.size() && m_items[i].kind != Kind::Key
           && m_items[i].kind != Kind::ForeignKey)
        ++i;
    return i;
}

qsizetype RegistryHive::findValue(qsizetype keyIndex, const QString &name) const
{
    const qsizetype end = sectionEnd(keyIndex);
    for (qsizetype i = keyIndex + 1; i < end; ++i) {
        if (m_items[i].kind == Kind::Value
            && m_items[i].value.name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool RegistryHive::CreateKey(const QString &path)
{
    if (!isValidKeyPath(path))
        return false;
    if (KeyExists(path))
        return true;
    // Like regedit's export, every level gets a key line of its own.
    qsizetype slash = -1;
    do {
        slash = path.indexOf(QLatin1Char('\\'), slash + 1);
        const QString level = slash < 0 ? path : path.left(slash);
        if (!KeyExists(level))
            appendKey(level);
    } while (slash >= 0);
    return true;
}

void RegistryHive::appendKey(const QString &path)
{
    endLastLine(m_items.last().lines.last());
    if (m_items.last().kind != Kind::Blank)
        m_items.append({Kind::Blank, {newLine({})}, {}, {}});
    m_items.append({Kind::Key, {newLine(keyLine(path))}, path, {}});
    m_items.append({Kind::Blank, {newLine({})}, {}, {}});
}

QList<RegValue> RegistryHive::values(const QString &path) const
{
    QList<RegValue> values;
    const qsizetype key = findKey(path);
    if (key < 0)
        return values;
    const qsizetype end = sectionEnd(key);
    for (qsizetype i = key + 1; i < end; ++i) {
        if (m_items[i].kind == Kind::Value)
            values.append(m_items[i].value);
    }
    return values;
}

std::optional<RegValue> RegistryHive::value(const QString &path, const QString &name) const
{
    const qsizetype key = findKey(path);
    const qsizetype index = key < 0 ? -1 : findValue(key, name);
    if (index < 0)
        return std::nullopt;
    return m_items[index].value;
}

bool RegistryHive::setValue(const QString &path, const RegValue &value)
{
    if (!isValidValueName(value.name) || !CreateKey(path))
        return false;
    qsizetype key = findKey(path);
    if (key < 0) { // the key existed only through keys below it
        appendKey(path);
        key = findKey(path);
    }

    const qsizetype index = findValue(key, value.name);
    if (index >= 0) {
        Item &item = m_items[index];
        RegValue replaced = value;
        replaced.name = item.value.name; // the spelling it was first written with
        // A file that ended without a line break still does.
        const QByteArray eol = item.lines.last().eol.isEmpty() ? QByteArray() : m_eol;
        item.lines = {{valueLine(replaced), eol}};
        item.value = std::move(replaced);
        return true;
    }

    // After the key's last value, before the blank lines that close its section.
    qsizetype at = sectionEnd(key);
    while (at - 1 > key && m_items[at - 1].kind == Kind::Blank)
        --at;
    endLastLine(m_items[at - 1].lines.last());
    m_items.insert(at, {Kind::Value, {newLine(valueLine(value))}, {}, value});
    return true;
}

void RegistryHive::endLastLine(Line &line) const
{
    // A bare "\r" ends only a last line: with a line after it, it would be part of that line.
    if (line.eol.isEmpty() || line.eol == "\r")
        line.eol = m_eol;
}

QByteArray RegistryHive::keyLine(const QString &path) const
{
    QString name = m_root;
    if (!path.isEmpty())
        name += QLatin1Char('\\') + path;
    return '[' + stringToAnsi(name) + ']';
}

QByteArray RegistryHive::valueLine(const RegValue &value) const
{
    QByteArray line = value.name.isEmpty() ? QByteArray("@") : quoted(stringToAnsi(value.name));
    line += '=';
    if (value.type == REG_SZ && isOneLineText(value.data)) {
        line += quoted(QByteArrayView(value.data).chopped(1));
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        quint32 number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | quint8(value.data[i]);
        line += "dword:" + QByteArray::number(number, 16).rightJustified(8, '0');
    } else {
        line += value.type == REG_BINARY ? QByteArray("hex:")
                                         : "hex(" + QByteArray::number(value.type, 16) + "):";
        line += value.data.toHex(',');
    }
    return line;
}
