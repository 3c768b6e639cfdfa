#pragma once
// Parsed filter expression of a dataset: comparisons of fields and constants combined with
// AND, OR, NOT and parentheses; IS [NOT] NULL; LIKE with % and _.
#include "variant/Variant.h"

#include <functional>
#include <memory>

class TFilterExpression {
public:
    using FieldReader = std::function<Variant(const QString& fieldName)>;

    virtual ~TFilterExpression() = default;
    // Raises Exception with the position of the problem for text that does not parse.
    static std::unique_ptr<TFilterExpression> Parse(const QString& text);
    virtual Variant Evaluate(const FieldReader& field) const = 0;
    bool Accepts(const FieldReader& field) const;
};
