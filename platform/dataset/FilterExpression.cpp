/*
 * Parses a filter text into a tree of TFilterExpression nodes by recursive descent, then evaluates
 * that tree against a record through a FieldReader that maps each name to a value. OR binds
 * loosest, then AND, then NOT, and each comparison takes exactly one operator. CompareValues
 * orders any two values: nulls come first, numbers and temporals compare as typed values, and
 * anything else falls back to text. Accepts requires the tree to yield a boolean and treats null
 * as false. Parse errors throw Exception with the text and a 1-based position.
 */
#include "dataset/FilterExpression.h"
#include "core/Exception.h"
#include "dataset/DataSetData.h"

#include <QRegularExpression>

namespace {

// Three-way result from operator< alone, so it works for doubles, fractions and byte arrays.
int sign(auto a, auto b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool isTemporal(TVarType t) {
    return t == TVarType::Date || t == TVarType::Time || t == TVarType::TimeStamp;
}

// Two times compare by fractions. Otherwise both sides become timestamps and are compared by date,
// then by time.
int compareTemporal(const Variant& a, const Variant& b) {
    if (a.Type() == TVarType::Time && b.Type() == TVarType::Time)
        return sign(a.ToTime().Fractions, b.ToTime().Fractions);
    TTimeStamp x = a.ToTimeStamp(), y = b.ToTimeStamp();
    if (x.Date != y.Date)
        return x.Date < y.Date ? -1 : 1;
    return sign(x.Time.Fractions, y.Time.Fractions);
}

// A float on either side makes the comparison use doubles. Decimals are brought to the larger
// scale first: 1.5 (15, scale 1) against 1.25 (125, scale 2) becomes 150 against 125, giving 1. If
// either rescale gives nothing, doubles are used.
int compareNumbers(const Variant& a, const Variant& b) {
    if (a.Type() == TVarType::Float || b.Type() == TVarType::Float)
        return sign(a.ToDouble(), b.ToDouble());
    TDecimal x = a.ToDecimal(), y = b.ToDecimal();
    int scale = std::max(x.Scale, y.Scale);
    auto xs = x.Rescaled(scale), ys = y.Rescaled(scale);
    if (xs && ys)
        return sign(xs->Units, ys->Units);
    return sign(x.ToDouble(), y.ToDouble());
}

} // namespace

int CompareValues(const Variant& a, const Variant& b, bool caseInsensitive) {
    const bool an = a.IsEmptyOrNull(), bn = b.IsEmptyOrNull();
    // Null or empty sorts before any value, and two nulls are equal.
    if (an || bn)
        return an && bn ? 0 : (an ? -1 : 1);
    const TVarType ta = a.Type(), tb = b.Type();
    // Any conversion that throws here, such as "abc" read as a decimal, falls through to the text
    // comparison below.
    try {
        if (a.IsNumeric() && b.IsNumeric())
            return compareNumbers(a, b);
        if (isTemporal(ta) && isTemporal(tb))
            return compareTemporal(a, b);
        // Text against a number compares numerically, so '10' is greater than 9.
        if (ta == TVarType::Text && b.IsNumeric())
            return compareNumbers(Variant(a.ToDecimal()), b);
        if (a.IsNumeric() && tb == TVarType::Text)
            return compareNumbers(a, Variant(b.ToDecimal()));
        // Text against a time is read as a time; against a date or timestamp, compareTemporal
        // converts it to a timestamp.
        if (ta == TVarType::Text && isTemporal(tb))
            return compareTemporal(tb == TVarType::Time ? Variant(a.ToTime()) : a, b);
        if (isTemporal(ta) && tb == TVarType::Text)
            return compareTemporal(a, ta == TVarType::Time ? Variant(b.ToTime()) : b);
        // A boolean on either side converts both sides with ToBool, so false sorts before true.
        if (ta == TVarType::Boolean || tb == TVarType::Boolean)
            return sign(int(a.ToBool()), int(b.ToBool()));
        if (ta == TVarType::Bytes && tb == TVarType::Bytes)
            return sign(a.ToBytes(), b.ToBytes());
    } catch (const Exception&) {
        // not comparable as typed values: compare their texts
    }
    // QString::compare can return any magnitude, so it is folded to -1, 0 or 1.
    int r = QString::compare(a.ToString(), b.ToString(),
                             caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

namespace {

class Constant : public TFilterExpression {
public:
    explicit Constant(Variant v) : v_(std::move(v)) {}
    Variant Evaluate(const FieldReader&) const override { return v_; }

private:
    Variant v_;
};

class FieldRef : public TFilterExpression {
public:
    explicit FieldRef(QString name) : name_(std::move(name)) {}
    // Calls the reader with the name as written, with its quotes or brackets removed.
    Variant Evaluate(const FieldReader& field) const override { return field(name_); }

private:
    QString name_;
};

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, And, Or, Like, NotLike };

class Binary : public TFilterExpression {
public:
    Binary(Op op, std::unique_ptr<TFilterExpression> l, std::unique_ptr<TFilterExpression> r)
        : op_(op), l_(std::move(l)), r_(std::move(r)) {}

    Variant Evaluate(const FieldReader& field) const override {
        // AND and OR short-circuit through Accepts, so an operand that is neither boolean nor null
        // throws.
        if (op_ == Op::And)
            return Variant(l_->Accepts(field) && r_->Accepts(field));
        if (op_ == Op::Or)
            return Variant(l_->Accepts(field) || r_->Accepts(field));
        Variant a = l_->Evaluate(field), b = r_->Evaluate(field);
        // A null operand makes every comparison false, including <> and NOT LIKE.
        if (a.IsEmptyOrNull() || b.IsEmptyOrNull())
            return Variant(false);
        // LIKE compares both sides as text and is case-sensitive; NOT LIKE inverts the result.
        if (op_ == Op::Like || op_ == Op::NotLike)
            return Variant(like(a.ToString(), b.ToString()) == (op_ == Op::Like));
        int c = CompareValues(a, b);
        switch (op_) {
        case Op::Eq:
            return Variant(c == 0);
        case Op::Ne:
            return Variant(c != 0);
        case Op::Lt:
            return Variant(c < 0);
        case Op::Gt:
            return Variant(c > 0);
        case Op::Le:
            return Variant(c <= 0);
        case Op::Ge:
            return Variant(c >= 0);
        default:
            return Variant(false);
        }
    }

private:
    // % becomes .* and _ becomes ., and every other character is escaped, so there is no way to
    // match a literal % or _. The anchored pattern must match the whole text: 'A%' matches "ABC"
    // but not "xA". DotMatchesEverything lets % span line breaks.
    static bool like(const QString& text, const QString& pattern) {
        QString rx;
        for (QChar c : pattern) {
            if (c == '%')
                rx += QLatin1String(".*");
            else if (c == '_')
                rx += '.';
            else
                rx += QRegularExpression::escape(QString(c));
        }
        QRegularExpression re(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::DotMatchesEverythingOption);
        return re.match(text).hasMatch();
    }

    Op op_;
    std::unique_ptr<TFilterExpression> l_, r_;
};

class Not : public TFilterExpression {
public:
    explicit Not(std::unique_ptr<TFilterExpression> e) : e_(std::move(e)) {}
    Variant Evaluate(const FieldReader& field) const override {
        // A null operand is not accepted, so NOT of a null comparison is true.
        return Variant(!e_->Accepts(field));
    }

private:
    std::unique_ptr<TFilterExpression> e_;
};

class IsNull : public TFilterExpression {
public:
    IsNull(std::unique_ptr<TFilterExpression> e, bool negate) : e_(std::move(e)), neg_(negate) {}
    Variant Evaluate(const FieldReader& field) const override {
        // True when nullness differs from neg_, so IS NOT NULL is true for any value.
        return Variant(e_->Evaluate(field).IsEmptyOrNull() != neg_);
    }

private:
    std::unique_ptr<TFilterExpression> e_;
    bool neg_;
};

class Case : public TFilterExpression {
public:
    Case(std::unique_ptr<TFilterExpression> e, bool upper) : e_(std::move(e)), upper_(upper) {}
    Variant Evaluate(const FieldReader& field) const override {
        Variant v = e_->Evaluate(field);
        if (v.IsEmptyOrNull())
            return v;
        // Non-null values are turned into text first, so upper(5) yields the text "5".
        return Variant(upper_ ? v.ToString().toUpper() : v.ToString().toLower());
    }

private:
    std::unique_ptr<TFilterExpression> e_;
    bool upper_;
};

class Parser {
public:
    explicit Parser(const QString& text) : s_(text) {}

    std::unique_ptr<TFilterExpression> Parse() {
        auto e = orExpr();
        skipBlanks();
        // The whole text must be consumed; "a = 1 b" fails here.
        if (pos_ < s_.size())
            fail(QStringLiteral("texto inesperado"));
        return e;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        // The reported position is pos_ + 1, counting from 1.
        throw Exception(QStringLiteral("Expressão de filtro inválida \"%1\": %2 na posição %3")
                            .arg(s_, what)
                            .arg(pos_ + 1));
    }

    void skipBlanks() {
        while (pos_ < s_.size() && s_[pos_].isSpace())
            ++pos_;
    }

    bool isWordChar(QChar c) const { return c.isLetterOrNumber() || c == '_' || c == '$'; }

    // Consumes a keyword when it comes next as a whole word.
    bool keyword(const char* word) {
        skipBlanks();
        const QLatin1String w(word);
        if (s_.mid(pos_, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        qsizetype end = pos_ + w.size();
        if (end < s_.size() && isWordChar(s_[end]))
            return false;
        pos_ = end;
        return true;
    }

    bool symbol(const char* sym) {
        skipBlanks();
        const QLatin1String w(sym);
        if (s_.mid(pos_, w.size()) != w)
            return false;
        pos_ += w.size();
        return true;
    }

    // Repeated operators build left-nested nodes, so a or b or c becomes (a or b) or c.
    std::unique_ptr<TFilterExpression> orExpr() {
        auto l = andExpr();
        while (keyword("or"))
            l = std::make_unique<Binary>(Op::Or, std::move(l), andExpr());
        return l;
    }

    std::unique_ptr<TFilterExpression> andExpr() {
        auto l = notExpr();
        while (keyword("and"))
            l = std::make_unique<Binary>(Op::And, std::move(l), notExpr());
        return l;
    }

    std::unique_ptr<TFilterExpression> notExpr() {
        // Recursive, so "not not a" parses.
        if (keyword("not"))
            return std::make_unique<Not>(notExpr());
        return comparison();
    }

    // Allows at most one operator, so "a = b = c" leaves "= c" unread and Parse fails.
    std::unique_ptr<TFilterExpression> comparison() {
        auto l = operand();
        if (keyword("is")) {
            bool negate = keyword("not");
            if (!keyword("null"))
                fail(QStringLiteral("NULL esperado"));
            return std::make_unique<IsNull>(std::move(l), negate);
        }
        if (keyword("like"))
            return std::make_unique<Binary>(Op::Like, std::move(l), operand());
        // After an operand, NOT is only valid as the start of NOT LIKE.
        if (keyword("not")) {
            if (!keyword("like"))
                fail(QStringLiteral("LIKE esperado"));
            return std::make_unique<Binary>(Op::NotLike, std::move(l), operand());
        }
        // Two-character symbols come first so that "<=" is not read as "<" followed by "=".
        static const std::pair<const char*, Op> ops[] = {
            {"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge},
            {"=", Op::Eq},  {"<", Op::Lt},  {">", Op::Gt}};
        for (const auto& [sym, op] : ops)
            if (symbol(sym))
                return std::make_unique<Binary>(op, std::move(l), operand());
        return l;
    }

    std::unique_ptr<TFilterExpression> operand() {
        skipBlanks();
        if (pos_ >= s_.size())
            fail(QStringLiteral("operando esperado"));
        QChar c = s_[pos_];
        if (c == '(') {
            ++pos_;
            auto e = orExpr();
            if (!symbol(")"))
                fail(QStringLiteral("\")\" esperado"));
            return e;
        }
        // Single quotes give a text constant; double quotes give a field name.
        if (c == '\'')
            return std::make_unique<Constant>(Variant(quoted('\'')));
        if (c == '"')
            return std::make_unique<FieldRef>(quoted('"'));
        if (c == '[') {
            // A bracketed name runs to the first ']', with no way to escape it.
            qsizetype end = s_.indexOf(']', pos_);
            if (end < 0)
                fail(QStringLiteral("\"]\" esperado"));
            QString name = s_.mid(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return std::make_unique<FieldRef>(name);
        }
        // A leading sign or dot always starts a number, so "-x" fails as an invalid number.
        if (c.isDigit() || c == '-' || c == '+' || c == '.')
            return number();
        // These keywords are tested before bare names, so a field called true must be quoted or
        // bracketed.
        if (keyword("null"))
            return std::make_unique<Constant>(Variant::Null());
        if (keyword("true"))
            return std::make_unique<Constant>(Variant(true));
        if (keyword("false"))
            return std::make_unique<Constant>(Variant(false));
        for (const char* fn : {"upper", "lower"}) {
            qsizetype save = pos_;
            // A function needs a "(" right after its name. Otherwise the position is restored, so
            // upper alone still reads as a field name.
            if (keyword(fn) && symbol("(")) {
                auto e = orExpr();
                if (!symbol(")"))
                    fail(QStringLiteral("\")\" esperado"));
                return std::make_unique<Case>(std::move(e), fn[0] == 'u');
            }
            pos_ = save;
        }
        // A bare name starts with a letter or underscore and may then contain digits and $.
        if (!(c.isLetter() || c == '_'))
            fail(QStringLiteral("operando esperado"));
        qsizetype start = pos_;
        while (pos_ < s_.size() && isWordChar(s_[pos_]))
            ++pos_;
        return std::make_unique<FieldRef>(s_.mid(start, pos_ - start));
    }

    QString quoted(QChar q) {
        QString out;
        ++pos_;
        while (pos_ < s_.size()) {
            if (s_[pos_] == q) {
                // A doubled quote character stands for itself: 'it''s' gives it's.
                if (pos_ + 1 < s_.size() && s_[pos_ + 1] == q) {
                    out += q;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return out;
            }
            out += s_[pos_++];
        }
        fail(QStringLiteral("texto entre aspas sem fim"));
    }

    // Reads an optional sign, then digits and dots. Integers become qint64 and anything else must
    // parse as a decimal; a lone "-" is refused.
    std::unique_ptr<TFilterExpression> number() {
        qsizetype start = pos_;
        if (s_[pos_] == '-' || s_[pos_] == '+')
            ++pos_;
        while (pos_ < s_.size() && (s_[pos_].isDigit() || s_[pos_] == '.'))
            ++pos_;
        QString text = s_.mid(start, pos_ - start);
        bool ok = false;
        qint64 i = text.toLongLong(&ok);
        if (ok)
            return std::make_unique<Constant>(Variant(i));
        if (auto d = TDecimal::Parse(text))
            return std::make_unique<Constant>(Variant(*d));
        fail(QStringLiteral("número inválido"));
    }

    QString s_;
    qsizetype pos_ = 0;
};

} // namespace

std::unique_ptr<TFilterExpression> TFilterExpression::Parse(const QString& text) {
    return Parser(text).Parse();
}

bool TFilterExpression::Accepts(const FieldReader& field) const {
    // Null is rejected. Any other non-boolean result throws, so a filter made of just a text field
    // name is an error.
    Variant v = Evaluate(field);
    if (v.IsEmptyOrNull())
        return false;
    if (v.Type() == TVarType::Boolean)
        return v.ToBool();
    throw Exception(QStringLiteral("A expressão de filtro não dá um valor verdadeiro ou falso"));
}
