#include "uClasseBase.h"
#include "core/AnsiCodePage.h"
#include "core/Exception.h"

#include <algorithm>
#include <vector>

namespace {

// A result that could not travel back to the caller anyway is refused instead of built.
constexpr qsizetype MaxSubstituirLength = 32 * 1024 * 1024;

void CheckSubstituirLength(qsizetype length) {
    if (length > MaxSubstituirLength)
        throw Exception(QStringLiteral("Substituir: o resultado passa de %1 caracteres")
                            .arg(MaxSubstituirLength));
}

// The text still ahead of the scan, as a stack: its first character is the last element, so
// both replacing at the front and moving the front on cost only what they touch.
class TextAhead {
public:
    explicit TextAhead(const QString& text) : rev_(text) { std::reverse(rev_.begin(), rev_.end()); }
    qsizetype size() const { return rev_.size(); }
    QChar at(qsizetype k) const { return rev_[rev_.size() - 1 - k]; } // k-th character ahead
    void replaceFront(qsizetype length, const QString& with) {
        rev_.chop(length);
        for (auto it = with.crbegin(); it != with.crend(); ++it)
            rev_.append(*it);
    }
    void moveFront(qsizetype count, QString& to) {
        for (qsizetype k = 0; k < count && !rev_.isEmpty(); ++k) {
            to.append(rev_.back());
            rev_.chop(1);
        }
    }
    void moveAll(QString& to) { moveFront(rev_.size(), to); }

private:
    QString rev_;
};

// Longest proper border of each prefix of p (Knuth-Morris-Pratt).
std::vector<qsizetype> Borders(const QString& p) {
    std::vector<qsizetype> border(size_t(p.size()) + 1, 0);
    qsizetype k = 0;
    for (qsizetype i = 1; i < p.size(); ++i) {
        while (k > 0 && p[i] != p[k])
            k = border[size_t(k)];
        if (p[i] == p[k])
            ++k;
        border[size_t(i) + 1] = k;
    }
    return border;
}

} // namespace

// Positions before the scan never change again, so they move to the result; the text ahead is
// searched for the leftmost match with a Knuth-Morris-Pratt automaton, which only restarts
// behind a replacement, where the text ahead has changed. Linear in the input and the result.
QString TBase::Substituir(const QString& disso, const QString& paraIsso, const QString& Nisso) {
    const qsizetype n = Nisso.size(); // the scan covers only the positions the input had
    const qsizetype m = disso.size();
    QString done;
    TextAhead ahead(Nisso);
    if (m == 0) { // matches at every position
        CheckSubstituirLength(n + n * paraIsso.size());
        for (qsizetype j = 0; j < n; ++j) {
            ahead.replaceFront(0, paraIsso);
            ahead.moveFront(1, done);
        }
    } else {
        const std::vector<qsizetype> border = Borders(disso);
        qsizetype matched = 0; // characters of disso matched ending at `read` ahead
        qsizetype read = 0;    // characters read ahead of the scan position
        while (done.size() < n && read < ahead.size()) {
            const QChar c = ahead.at(read++);
            while (matched > 0 && c != disso[matched])
                matched = border[size_t(matched)];
            if (c == disso[matched])
                ++matched;
            if (matched < m)
                continue;
            const qsizetype start = done.size() + read - m;
            if (start >= n)
                break;
            ahead.moveFront(read - m, done);
            CheckSubstituirLength(done.size() + ahead.size() - m + paraIsso.size());
            ahead.replaceFront(m, paraIsso);
            ahead.moveFront(1, done); // the scan goes on at the next position
            matched = 0;
            read = 0;
        }
    }
    ahead.moveAll(done);
    return done + QStringLiteral("\r\n");
}

QString TBase::SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2) {
    if (C1.isEmpty())
        return C2;
    if (C1.size() > 1)
        return S;
    QString result;
    for (QChar c : S) {
        QChar a = AnsiRoundTrip(c);
        if (QString(a) == C1) {
            if (!C2.isEmpty())
                result += AnsiRoundTrip(C2[0]);
        } else {
            result += a;
        }
    }
    return result;
}
