/*
 * Converts one line of text into a command word with an ordered list of pairs, and back again.
 * parse() walks the line once with a single position, and serialise() writes the pairs in the
 * order they are stored, so a repeated key survives both ways. The lookups search that same list
 * directly, without an index.
 */
#include "client/link/paramstr.h"

void ParamstrParser::parse(const QString& line) {
    // Both are emptied first, so an object can be parsed into again, and a blank line leaves no
    // command and no pairs.
    command_.clear();
    params_.clear();
    qsizetype len = line.size();
    if (len > 0 && line[len - 1] == '\n') --len;
    qsizetype pos = 0;
    while (pos < len && line[pos] == ' ') ++pos;
    if (pos >= len) return;
    const qsizetype start = pos;
    while (pos < len && line[pos] != ' ') ++pos;
    command_ = line.mid(start, pos - start);
    for (;;) {
        while (pos < len && line[pos] == ' ') ++pos;
        if (pos >= len) return;
        QString key;
        // The key ends at '=' or '|', and everything from there to the opening quote is skipped:
        // a|b="x" is stored as key a with value x.
        while (pos < len && line[pos] != '=' && line[pos] != '|') {
            if (line[pos] != ' ') key.append(line[pos]);
            ++pos;
        }
        while (pos < len && line[pos] != '"') ++pos;
        if (pos >= len) return;  // no value: malformed
        ++pos;
        QString value;
        bool closed = false;
        // The characters between escapes go over as one run each.
        qsizetype run = pos;
        while (pos < len) {
            const QChar c = line[pos];
            if (c != '\\' && c != '"') {
                ++pos;
                continue;
            }
            // Copies the plain characters gathered since the last escape. For a\"b this adds a at
            // the backslash, then the bare quote, then b at the closing quote.
            value.append(line.constData() + run, pos - run);
            if (c == '"') {
                ++pos;
                closed = true;
                break;
            }
            if (pos + 1 < len) {
                const QChar n = line[pos + 1];
                if (n == '"' || n == '\\' || n == 'n' || n == 'r') {
                    value.append(n == 'n' ? QChar('\n') : n == 'r' ? QChar('\r') : n);
                    pos += 2;
                    run = pos;
                    continue;
                }
            }
            // Only the backslash is consumed here, so the character after it is looked at on its
            // own in the next round.
            value.append(c);
            run = ++pos;
        }
        if (!closed) return;  // the partial pair is dropped
        params_.append({key, value});
    }
}

QString ParamstrParser::value(const QString& key) const {
    // Searched from the end because pairs are appended and never replaced: after n="1" n="2" the
    // answer is 2.
    for (qsizetype i = params_.size() - 1; i >= 0; --i)
        if (params_[i].first == key) return params_[i].second;
    return QString();
}

// Tells a key with an empty value from an absent one; value() gives empty text for both.
bool ParamstrParser::has(const QString& key) const {
    for (const auto& p : params_)
        if (p.first == key) return true;
    return false;
}

QString ParamstrParser::serialise(bool all) const {
    QString out = command_;
    for (const auto& [key, value] : params_) {
        out += ' ';
        out += key;
        out += QLatin1String("=\"");
        // The characters between escapes go over as one run each.
        const QChar* d = value.constData();
        qsizetype run = 0;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = d[i];
            // Stays null for a character that goes out unchanged, which then simply lengthens the
            // current run.
            const char* escape = c == '\\'          ? "\\\\"
                                 : c == '"'         ? "\\\""
                                 : all && c == '\n' ? "\\n"
                                 : all && c == '\r' ? "\\r"
                                                    : nullptr;
            if (!escape) continue;
            out.append(d + run, i - run);
            out += QLatin1String(escape);
            run = i + 1;
        }
        out.append(d + run, value.size() - run);
        out += '"';
    }
    return out;
}

QString ParamstrParser::toString() const { return serialise(true); }
QString ParamstrParser::toServerString() const { return serialise(false); }
