#include "uClasseBase.h"
#include "core/AnsiCodePage.h"
#include "core/Exception.h"
#include "remote/DSServer.h"
#include "remote/DSWire.h"
#include "json/JsonText.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// A result goes back as the JSON string of one reply message, and the rest of the reply takes a
// few bytes: a result whose UTF-8 form would pass the message limit is refused before it is
// built.
constexpr qint64 MaxResultSize = DSWire::DefaultMaxMessageSize - 1024;

[[noreturn]] void RefuseResult(const QString& method) {
    throw Exception(QStringLiteral("%1: o resultado passa do limite de %2 bytes de uma mensagem")
                        .arg(method)
                        .arg(MaxResultSize));
}

// Where a scan puts the result: its text, or only its length and the size of its JSON string
// (a first pass, which stops as soon as the result could not be sent back).
class ResultText {
public:
    explicit ResultText(qsizetype length) { text_.reserve(length); }
    qsizetype size() const { return text_.size(); }
    void append(const QChar* data, qsizetype length) { text_.append(data, length); }
    QString Take() { return std::move(text_); }

private:
    QString text_;
};

class ResultSize {
public:
    explicit ResultSize(QString method) : method_(std::move(method)) {}
    qsizetype size() const { return length_; }
    // Holds what the result takes at its largest until its reply is written: the text (two bytes
    // a character) beside its JSON string, then that string beside the reply's text.
    void HoldMemory() const {
        TDSSessionManager::HoldReplyMemory(
            std::max(2 * qint64(length_) + json_.Size(), 2 * json_.Size()));
    }
    void append(const QChar* data, qsizetype length) {
        length_ += length;
        json_.Add(QStringView(data, length));
        if (json_.Size() > MaxResultSize)
            RefuseResult(method_);
    }

private:
    QString method_;
    qsizetype length_ = 0;
    TJsonStringSize json_;
};

// The text still ahead of the scan, as a stack of pieces of the input and of the replacement:
// its first character is in the last piece. Replacing at the front pushes a piece and drops
// whole pieces or cuts one, so no character is copied until it moves to the result. Replacing
// inside the replacement again and again leaves the same cut piece each time: equal pieces next
// to each other are kept as one piece with a count, so the stack stays short.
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
            Piece& front = single();
            if (front.length > length) {
                front.data += length;
                front.length -= length;
                joinFront();
                break;
            }
            length -= front.length;
            pieces_.pop_back();
        }
        push(with);
        size_ += with.size();
    }
    template <class Sink> void moveFront(qsizetype count, Sink& to) {
        count = std::min(count, size_);
        size_ -= count;
        while (count > 0) {
            Piece& front = single();
            const qsizetype k = std::min(count, front.length);
            to.append(front.data, k);
            front.data += k;
            front.length -= k;
            count -= k;
            if (front.length == 0)
                pieces_.pop_back();
        }
        joinFront();
    }
    template <class Sink> void moveAll(Sink& to) { moveFront(size_, to); }

    // Reads the text ahead in order, from a given distance off its front on.
    class Reader {
    public:
        Reader(const TextAhead& text, qsizetype skip) : text_(&text), piece_(text.pieces_.size()) {
            while (piece_ > 0 && skip >= text.pieces_[piece_ - 1].total())
                skip -= text.pieces_[--piece_].total();
            if (piece_ > 0) {
                copy_ = skip / text.pieces_[piece_ - 1].length;
                offset_ = skip % text.pieces_[piece_ - 1].length;
            }
        }
        bool atEnd() const { return piece_ == 0; }
        QChar next() {
            const Piece& p = text_->pieces_[piece_ - 1];
            const QChar c = p.data[offset_];
            if (++offset_ == p.length) {
                offset_ = 0;
                if (++copy_ == p.copies) {
                    copy_ = 0;
                    --piece_;
                }
            }
            return c;
        }

    private:
        const TextAhead* text_;
        size_t piece_; // pieces_[piece_ - 1] is being read; 0 at the end
        qsizetype copy_ = 0, offset_ = 0;
    };

private:
    struct Piece {
        const QChar* data;
        qsizetype length;
        qsizetype copies = 1;
        qsizetype total() const { return length * copies; }
    };
    // The front piece, a single copy: a repeated piece gives up its first copy.
    Piece& single() {
        Piece& front = pieces_.back();
        if (front.copies > 1) {
            --front.copies;
            const Piece copy{front.data, front.length, 1};
            pieces_.push_back(copy);
        }
        return pieces_.back();
    }
    void joinFront() {
        const size_t n = pieces_.size();
        if (n >= 2 && pieces_[n - 1].data == pieces_[n - 2].data &&
            pieces_[n - 1].length == pieces_[n - 2].length) {
            pieces_[n - 2].copies += pieces_[n - 1].copies;
            pieces_.pop_back();
        }
    }
    void push(const QString& text) {
        if (!text.isEmpty()) {
            pieces_.push_back({text.constData(), text.size(), 1});
            joinFront();
        }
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

// Positions before the scan never change again, so they move to the result; the text ahead is
// searched for the leftmost match with a Knuth-Morris-Pratt matcher. After a replacement the
// scan goes on at the replacement's second character, and what the matcher finds there is
// always the same, so it is worked out once: either a match inside the replacement or the
// state in which the matcher leaves it. Every character of the input is read once, and each
// replacement costs only what it adds to the result.
template <class Sink>
void SubstituirInto(const QString& disso, const QString& paraIsso, const QString& Nisso,
                    Sink& done) {
    const qsizetype n = Nisso.size(); // the scan covers only the positions the input had
    const qsizetype m = disso.size();
    TextAhead ahead(Nisso);
    if (m == 0) { // matches at every position
        for (qsizetype j = 0; j < n; ++j) {
            ahead.replaceFront(0, paraIsso);
            ahead.moveFront(1, done);
        }
        ahead.moveAll(done);
        return;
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
}

} // namespace

// A first scan counts the result, so one too large to send back is refused before it is built,
// and the second builds it in place.
QString TBase::Substituir(const QString& disso, const QString& paraIsso, const QString& Nisso) {
    const QString crlf = QStringLiteral("\r\n");
    ResultSize size(QStringLiteral("Substituir"));
    SubstituirInto(disso, paraIsso, Nisso, size);
    size.append(crlf.constData(), crlf.size());
    size.HoldMemory();
    ResultText result(size.size());
    SubstituirInto(disso, paraIsso, Nisso, result);
    result.append(crlf.constData(), crlf.size());
    return result.Take();
}

QString TBase::SubstituirCaracteres(const QString& S, const QString& C1, const QString& C2) {
    if (C1.isEmpty())
        return C2;
    if (C1.size() > 1)
        return S;
    // Each character of S gives at most one, but a replacement may take more bytes than the
    // character it replaces: the result is counted before it is built.
    const std::optional<QChar> to =
        C2.isEmpty() ? std::nullopt : std::optional<QChar>(AnsiRoundTrip(C2[0]));
    ResultSize size(QStringLiteral("SubstituirCaracteres"));
    ResultText result(0);
    auto scan = [&](auto& into) {
        for (QChar c : S) {
            const QChar a = AnsiRoundTrip(c);
            if (a != C1[0])
                into.append(&a, 1);
            else if (to)
                into.append(&*to, 1);
        }
    };
    scan(size);
    size.HoldMemory();
    result = ResultText(size.size());
    scan(result);
    return result.Take();
}
