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

// The text still ahead of the scan, as a stack of pieces of the input and of the replacement:
// its first character is in the last piece. Replacing at the front pushes a piece and drops
// whole pieces or cuts one, so no character is copied until it moves to the result.
class TextAhead {
public:
    explicit TextAhead(const QString& text) {
        push(text);
        size_ = text.size();
    }
    qsizetype size() const { return size_; }

    void replaceFront(qsizetype length, const QString& with) {
        size_ -= length;
        while (length > 0) {
            Piece& front = pieces_.back();
            if (front.length > length) {
                front.data += length;
                front.length -= length;
                break;
            }
            length -= front.length;
            pieces_.pop_back();
        }
        push(with);
        size_ += with.size();
    }
    void moveFront(qsizetype count, QString& to) {
        count = std::min(count, size_);
        size_ -= count;
        while (count > 0) {
            Piece& front = pieces_.back();
            const qsizetype k = std::min(count, front.length);
            to.append(front.data, k);
            front.data += k;
            front.length -= k;
            count -= k;
            if (front.length == 0)
                pieces_.pop_back();
        }
    }
    void moveAll(QString& to) { moveFront(size_, to); }

    // Reads the text ahead in order, from a given distance off its front on.
    class Reader {
    public:
        Reader(const TextAhead& text, qsizetype skip) : text_(&text), piece_(text.pieces_.size()) {
            while (piece_ > 0 && skip >= text.pieces_[piece_ - 1].length)
                skip -= text.pieces_[--piece_].length;
            offset_ = skip;
        }
        bool atEnd() const { return piece_ == 0; }
        QChar next() {
            const Piece& p = text_->pieces_[piece_ - 1];
            const QChar c = p.data[offset_];
            if (++offset_ == p.length) {
                --piece_;
                offset_ = 0;
            }
            return c;
        }

    private:
        const TextAhead* text_;
        size_t piece_; // pieces_[piece_ - 1] is being read; 0 at the end
        qsizetype offset_ = 0;
    };

private:
    struct Piece {
        const QChar* data;
        qsizetype length;
    };
    void push(const QString& text) {
        if (!text.isEmpty())
            pieces_.push_back({text.constData(), text.size()});
    }
    std::vector<Piece> pieces_;
    qsizetype size_ = 0;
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

// One step of the matcher for `pattern`: characters matched after reading c.
qsizetype Step(const QString& pattern, const std::vector<qsizetype>& border, qsizetype matched,
               QChar c) {
    while (matched > 0 && c != pattern[matched])
        matched = border[size_t(matched)];
    return c == pattern[matched] ? matched + 1 : matched;
}

} // namespace

// Positions before the scan never change again, so they move to the result; the text ahead is
// searched for the leftmost match with a Knuth-Morris-Pratt matcher. After a replacement the
// scan goes on at the replacement's second character, and what the matcher finds there is
// always the same, so it is worked out once: either a match inside the replacement or the
// state in which the matcher leaves it. Every character of the input is read once, and each
// replacement costs only what it adds to the result.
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
        ahead.moveAll(done);
        return done + QStringLiteral("\r\n");
    }
    const std::vector<qsizetype> border = Borders(disso);
    // The matcher over the replacement from its second character on: where its first match
    // ends (characters read), or else how much it has matched at its end.
    const QString rest = paraIsso.mid(1);
    qsizetype restMatchEnd = -1, restMatched = 0;
    for (qsizetype i = 0; i < rest.size() && restMatchEnd < 0; ++i)
        if ((restMatched = Step(disso, border, restMatched, rest[i])) == m)
            restMatchEnd = i + 1;

    qsizetype matched = 0; // characters of disso matched, ending `read` characters ahead
    qsizetype read = 0;
    TextAhead::Reader reader(ahead, 0);
    while (done.size() < n) { // a match can start no earlier than the result's end
        if (matched < m) {
            if (reader.atEnd())
                break;
            matched = Step(disso, border, matched, reader.next());
            ++read;
            continue;
        }
        const qsizetype start = done.size() + read - m;
        if (start >= n)
            break;
        ahead.moveFront(read - m, done);
        CheckSubstituirLength(done.size() + ahead.size() - m + paraIsso.size());
        ahead.replaceFront(m, paraIsso);
        ahead.moveFront(1, done); // the scan goes on at the next position
        if (restMatchEnd >= 0) {
            matched = m;
            read = restMatchEnd;
        } else {
            matched = restMatched;
            read = rest.size();
        }
        reader = TextAhead::Reader(ahead, read);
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
