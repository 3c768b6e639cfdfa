/*
 * Implements the core dataset: records are owned by d->records, the view is a vector of pointers
 * to the non-deleted records that pass the filter, sorted by the sort order, and the cursor is an
 * index into that view. Navigation, editing and finding all work on the view. Edit and Insert fill
 * an edit buffer (editValues, editDetails); Post copies it into a record and logs the change, and
 * Cancel drops it. Declared fields are persistent and survive Close, while fields built from a
 * loaded packet are destroyed on Close. Calculated fields and record filters read a row by
 * pointing the peek record at it, which FieldValue checks first.
 */
#include "dataset/DataSet.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetData.h"

#include <algorithm>

namespace {

// FieldValue returns this by reference when there is no current record, so it needs static storage
// that outlives the call.
const Variant& nullValue() {
    static const Variant null = Variant::Null();
    return null;
}

// With a Name such as "Orders" a message becomes "Orders: message"; with an empty Name it is
// returned unchanged.
QString withName(const TDataSet& ds, const QString& message) {
    return ds.Name.isEmpty() ? message : ds.Name + QStringLiteral(": ") + message;
}

// Restores a dataset's state and peeked record when a calculation or filter ends.
class PeekScope {
public:
    // The previous peek and state are saved before being replaced. Scopes can therefore nest, for
    // example a filter run during a calculation. The destructor restores them even when the event
    // handler throws.
    PeekScope(TDataSetData& d, TRecord* record, TDataSetState state)
        : d_(d), record_(d.peek), state_(d.state) {
        d.peek = record;
        d.state = state;
    }
    ~PeekScope() {
        d_.peek = record_;
        d_.state = state_;
    }

private:
    TDataSetData& d_;
    TRecord* record_;
    TDataSetState state_;
};

} // namespace

// ---------------------------------------------------------------------------------------------

TDataSource::~TDataSource() {
    // Unregisters from the dataset's source list so the dataset never notifies a destroyed source.
    SetDataSet(nullptr);
}

// Keeps the dataset's sources list in step with dataSet_: the source leaves the old list and joins
// the new one. Setting the same dataset again returns early, so a source is never listed twice.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet_ == dataSet)
        return;
    if (dataSet_)
        dataSet_->d->sources.removeAll(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->d->sources.append(this);
}

// ---------------------------------------------------------------------------------------------

TDataSet::TDataSet() : d(std::make_unique<TDataSetData>()) {}

// Sources and nested datasets can outlive this dataset, so their back pointers are cleared instead
// of left dangling.
TDataSet::~TDataSet() {
    for (TDataSource* s : d->sources)
        s->dataSet_ = nullptr;
    for (TClientDataSet* n : d->nested)
        n->master_ = nullptr;
}

bool TDataSet::Active() const {
    return d->active;
}

TDataSetState TDataSet::State() const {
    return d->state;
}

void TDataSet::CheckActive() const {
    if (!d->active)
        throw EDatabaseError(withName(*this, QStringLiteral("Operação impossível com o conjunto de "
                                                            "dados fechado")));
}

// If InternalOpen throws, records, the view and any fields built while opening are dropped, so the
// dataset stays closed with only its declared fields. After the view is built, the cursor goes to
// the first row, or to -1 when the view is empty. Bof is set true, and eof is true only for an
// empty view.
void TDataSet::Open() {
    if (d->active)
        return;
    if (BeforeOpen)
        BeforeOpen(*this);
    try {
        InternalOpen();
    } catch (...) {
        d->ClearRecords();
        d->view.clear();
        DestroyFields();
        throw;
    }
    d->active = true;
    d->state = dsBrowse;
    d->cursor = -1;
    RefreshView();
    d->cursor = d->view.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->view.empty();
    StateChanged();
    if (AfterOpen)
        AfterOpen(*this);
    // Runs last so AfterScroll and the data sources see the dataset already active and positioned.
    Moved();
}

// An edit still open is dropped without Post and without the cancel events. The state is set to
// dsBrowse before InternalClose runs. Fields built from a packet are destroyed, while declared
// fields stay for the next Open.
void TDataSet::Close() {
    if (!d->active)
        return;
    if (BeforeClose)
        BeforeClose(*this);
    d->state = dsBrowse;
    d->editing = nullptr;
    d->editValues.clear(); // an edit left open when the dataset closes
    d->editDetails.clear();
    InternalClose();
    d->active = false;
    d->state = dsInactive;
    d->ClearRecords();
    d->view.clear();
    d->cursor = -1;
    d->eof = d->bof = true;
    DestroyFields();
    StateChanged();
    if (AfterClose)
        AfterClose(*this);
}

// ---------------------------------------------------------------------------------------------
// Fields

const TFields& TDataSet::Fields() const {
    return d->fields;
}

TField* TDataSet::FindField(const QString& name) const {
    return d->fields.FindField(name);
}

// Unlike FindField, throws for an unknown name instead of returning null.
TField& TDataSet::FieldByName(const QString& name) const {
    if (TField* f = d->fields.FindField(name))
        return *f;
    throw EDatabaseError(withName(*this, QStringLiteral("Campo '%1' não encontrado").arg(name)));
}

// Declared fields are marked persistent so DestroyFields keeps them on Close, and their index_ is
// their position in the field list. A field becomes a TDataSetField when either its kind or its
// type says dataset. Calculated fields get every provider flag off, so they are never written and
// never used to locate rows.
TField& TDataSet::AddField(const QString& name, TFieldType type, int size, TFieldKind kind) {
    if (d->active)
        throw EDatabaseError(
            withName(*this, QStringLiteral("Não é possível incluir o campo '%1' num "
                                           "conjunto de dados aberto")
                                .arg(name)));
    if (d->fields.FindField(name))
        throw EDatabaseError(
            withName(*this, QStringLiteral("Nome de campo repetido '%1'").arg(name)));
    std::unique_ptr<TField> f;
    if (kind == TFieldKind::fkDataSet || type == TFieldType::ftDataSet)
        f = std::make_unique<TDataSetField>(this, name);
    else
        f = std::make_unique<TField>(this, name, type, size, kind);
    f->persistent_ = true;
    f->index_ = d->fields.Count();
    if (kind == TFieldKind::fkCalculated)
        f->ProviderFlags = {false, false, false};
    TField* raw = f.get();
    // ownedFields owns the object, while fields.items_ holds the raw pointer in field order.
    d->ownedFields.push_back(std::move(f));
    d->fields.items_.append(raw);
    return *raw;
}

// Deletes the declared fields too, which is why it is refused while the dataset is open.
void TDataSet::ClearFields() {
    if (d->active)
        throw EDatabaseError(withName(*this, QStringLiteral("Não é possível limpar os campos de um "
                                                            "conjunto de dados aberto")));
    d->fields.items_.clear();
    d->ownedFields.clear();
}

// Keeps only persistent fields and renumbers index_ to their new positions, then frees the rest.
// For example, A (declared), B (built) and C (declared) become A at index 0 and C at index 1.
void TDataSet::DestroyFields() {
    QList<TField*> kept;
    for (TField* f : d->fields.items_)
        if (f->persistent_) {
            f->index_ = int(kept.size());
            kept.append(f);
        }
    d->fields.items_ = kept;
    std::erase_if(d->ownedFields, [](const std::unique_ptr<TField>& f) { return !f->persistent_; });
}

// Reads in order of precedence: a peeked record (calculation, filter or ReadRecord), then the edit
// buffer while editing or inserting, then the current record, and finally a shared null.
const Variant& TDataSet::FieldValue(int index) const {
    if (d->peek)
        return d->peek->Values[index];
    // Reached only when closed, so CheckActive throws here.
    if (!d->active)
        CheckActive();
    if (d->state == dsEdit || d->state == dsInsert)
        return d->editValues[index];
    const TRecord* rec = d->Current();
    return rec ? rec->Values[index] : nullValue();
}

// During OnCalcFields the value goes straight into the peeked record, which is how calculated
// fields get filled. Otherwise a value is accepted only in edit or insert state and only for a
// field that isn't ReadOnly. It then lands in the edit buffer and the data sources are told.
void TDataSet::SetFieldValue(int index, const Variant& value) {
    TField* f = d->fields[index];
    if (d->state == dsCalcFields && d->peek) {
        d->peek->Values[index] = value;
        return;
    }
    if (d->state != dsEdit && d->state != dsInsert)
        throw EDatabaseError(withName(
            *this, QStringLiteral("O conjunto de dados não está em edição nem em inclusão")));
    if (f->ReadOnly)
        throw EDatabaseError(withName(
            *this, QStringLiteral("O campo '%1' não pode ser alterado").arg(f->FieldName())));
    d->editValues[index] = value;
    DataChanged();
}

// Rebuilds FieldDefs from the packet and creates fields when none are declared. It then maps every
// non-calculated field to a packet column by case-insensitive name and copies the rows into fresh
// records. Throws when a field has no matching column, which leaves any fields built here in
// place.
void TDataSet::LoadPacket(const TDataPacket& packet) {
    FieldDefs.Clear();
    for (const TPacketField& pf : packet.Fields) {
        TFieldDef& def =
            FieldDefs.Add(pf.Meta.Name, pf.Meta.DataType, pf.Meta.Size, !pf.Meta.Nullable);
        def.Scale = pf.Meta.Scale;
        def.InKey = pf.InKey;
    }
    auto columnOf = [&](const QString& name) {
        for (int i = 0; i < packet.Fields.size(); ++i)
            if (packet.Fields[i].Meta.Name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // Map each field to its packet column; build the fields when none are declared.
    QVector<int> column;
    // With no declared fields, each packet column becomes a non-persistent field at the same
    // index, so the by-name mapping below gives column i for field i.
    if (d->fields.Count() == 0) {
        for (int i = 0; i < packet.Fields.size(); ++i) {
            const TPacketField& pf = packet.Fields[i];
            std::unique_ptr<TField> f;
            if (pf.Meta.DataType == TFieldType::ftDataSet) {
                auto df = std::make_unique<TDataSetField>(this, pf.Meta.Name);
                df->template_ = pf.Nested;
                f = std::move(df);
            } else {
                f = std::make_unique<TField>(this, pf.Meta.Name, pf.Meta.DataType, pf.Meta.Size,
                                             TFieldKind::fkData);
            }
            f->scale_ = pf.Meta.Scale;
            // Required follows the column's nullability, but a nested dataset column is never
            // required.
            f->Required = !pf.Meta.Nullable && pf.Meta.DataType != TFieldType::ftDataSet;
            f->Origin = pf.Meta.FieldName;
            f->RelationName = pf.Meta.RelationName;
            f->ProviderFlags.InKey = pf.InKey;
            f->index_ = i;
            d->fields.items_.append(f.get());
            d->ownedFields.push_back(std::move(f));
        }
    }
    for (TField* f : d->fields.items_) {
        if (f->kind_ == TFieldKind::fkCalculated) {
            column.append(-1);
            continue;
        }
        int c = columnOf(f->FieldName());
        if (c < 0)
            throw EDatabaseError(
                withName(*this, QStringLiteral("Campo '%1' não encontrado").arg(f->FieldName())));
        const TPacketField& pf = packet.Fields[c];
        // Declared fields keep their own Origin, RelationName and non-zero BCD scale; the packet
        // only fills in what is empty.
        if (f->persistent_) {
            if (f->Origin.isEmpty())
                f->Origin = pf.Meta.FieldName;
            if (f->RelationName.isEmpty())
                f->RelationName = pf.Meta.RelationName;
            if (f->dataType_ == TFieldType::ftFMTBcd && f->scale_ == 0)
                f->scale_ = pf.Meta.Scale;
        }
        // The template holds the detail's columns with no rows, used for a master row that has no
        // detail.
        if (auto* df = dynamic_cast<TDataSetField*>(f))
            df->template_ = pf.Nested;
        column.append(c);
    }
    // Position of each nested column among the packet's detail lists.
    QVector<int> detailSlot(packet.Fields.size(), -1);
    for (int i = 0, slot = 0; i < packet.Fields.size(); ++i)
        if (packet.Fields[i].Meta.DataType == TFieldType::ftDataSet)
            detailSlot[i] = slot++;

    const int n = d->fields.Count();
    d->ClearRecords();
    d->records.reserve(size_t(packet.Rows.size()));
    for (const TPacketRow& row : packet.Rows) {
        auto rec = std::make_unique<TRecord>();
        rec->Id = d->nextId++;
        // Values and Details are sized to the field count so every field index is valid;
        // calculated fields start null.
        rec->Values = TRow(n, Variant::Null());
        rec->Details.resize(n);
        for (int i = 0; i < n; ++i) {
            int c = column[i];
            if (c < 0)
                continue;
            if (detailSlot[c] >= 0) {
                // A row with fewer detail lists than nested columns leaves that detail empty
                // instead of reading out of range.
                if (detailSlot[c] < row.Details.size())
                    rec->Details[i] = row.Details[detailSlot[c]];
            } else {
                rec->Values[i] = row.Values[c];
            }
        }
        // Original keeps a copy of the values as read, separate from the values later edits
        // replace.
        rec->Original = rec->Values;
        d->records.push_back(std::move(rec));
    }
    // Fields may have been rebuilt above, so each nested dataset registered on this master is
    // linked again to the dataset field named by its masterField_.
    for (TClientDataSet* nested : d->nested)
        if (auto* df = dynamic_cast<TDataSetField*>(d->fields.FindField(nested->masterField_)))
            df->nested_ = nested;
    // Calculated fields are filled only after every row is loaded, one record at a time through
    // the peek.
    for (auto& rec : d->records)
        CalculateFields(*rec);
}

// Works on records rather than the view, so filter and order don't apply. Deleted records and
// calculated fields are left out, and packet columns follow field order.
TDataPacket TDataSet::ToPacket() const {
    TDataPacket p;
    QVector<int> data, details;
    for (TField* f : d->fields.items_) {
        if (f->kind_ == TFieldKind::fkCalculated)
            continue;
        TPacketField pf = ToPacketField(*f);
        if (auto* df = dynamic_cast<TDataSetField*>(f)) {
            pf.Nested = df->template_;
            details.append(f->index_);
        } else {
            data.append(f->index_);
        }
        p.Fields.append(pf);
    }
    // Packet values follow the packet's field order, nulls in the nested columns' places.
    for (const auto& rec : d->records) {
        if (rec->Status == usDeleted)
            continue;
        TPacketRow row;
        for (TField* f : d->fields.items_) {
            if (f->kind_ == TFieldKind::fkCalculated)
                continue;
            if (f->DataType() == TFieldType::ftDataSet) {
                row.Values.append(Variant::Null());
                // QVector::value gives an empty pointer when the record has no detail at that
                // index.
                row.Details.append(rec->Details.value(f->index_));
            } else {
                row.Values.append(rec->Values[f->index_]);
            }
        }
        p.Rows.append(row);
    }
    return p;
}

// Does nothing without OnCalcFields or without calculated fields. Otherwise it clears every
// calculated value to null, then runs the handler with the record peeked in dsCalcFields, so
// SetFieldValue writes into that record.
void TDataSet::CalculateFields(TRecord& record) {
    if (!OnCalcFields)
        return;
    bool any = false;
    for (TField* f : d->fields.items_)
        if (f->kind_ == TFieldKind::fkCalculated) {
            record.Values[f->index_] = Variant::Null();
            any = true;
        }
    if (!any)
        return;
    PeekScope scope(*d, &record, dsCalcFields);
    OnCalcFields(*this);
}

// ---------------------------------------------------------------------------------------------
// View: filter and order

bool TDataSet::Accepts(const TRecord& record) const {
    // Every record passes while Filtered is off. Otherwise a record must pass both the parsed
    // expression, if there is one, and OnFilterRecord, if it is set.
    if (!d->filtered)
        return true;
    if (d->filter) {
        auto reader = [&](const QString& name) -> Variant {
            // The expression reads the record's own values by field name; FieldByName throws for a
            // name the dataset lacks.
            return record.Values[FieldByName(name).index_];
        };
        if (!d->filter->Accepts(reader))
            return false;
    }
    if (OnFilterRecord) {
        // The handler sees the tested record through the peek while the state stays as it was.
        PeekScope scope(*d, const_cast<TRecord*>(&record), d->state);
        if (!OnFilterRecord(const_cast<TDataSet&>(*this)))
            return false;
    }
    return true;
}

// Rebuilds the view from the non-deleted records that pass Accepts. The stable sort keeps records
// that are equal on every key in record order. The cursor stays on the same record when it is
// still visible; otherwise the old position is clamped, so cursor 7 in a view shrunk to 5 rows
// moves to 4.
void TDataSet::RefreshView() {
    TRecord* current = d->Current();
    int oldCursor = d->cursor;
    std::vector<TRecord*> view;
    view.reserve(d->records.size());
    for (auto& rec : d->records)
        if (rec->Status != usDeleted && Accepts(*rec))
            view.push_back(rec.get());
    if (!d->sortFields.isEmpty()) {
        QVector<int> idx;
        for (const QString& name : d->sortFields)
            idx.append(FieldByName(name).index_);
        std::stable_sort(view.begin(), view.end(), [&](const TRecord* a, const TRecord* b) {
            for (int k = 0; k < idx.size(); ++k) {
                int c =
                    CompareValues(a->Values[idx[k]], b->Values[idx[k]], d->sortCaseIns.value(k));
                if (c != 0)
                    return d->sortDesc.value(k) ? c > 0 : c < 0;
            }
            return false;
        });
    }
    d->view = std::move(view);
    auto it = std::find(d->view.begin(), d->view.end(), current);
    if (current && it != d->view.end())
        d->cursor = int(it - d->view.begin());
    else
        d->cursor = d->view.empty() ? -1 : std::clamp(oldCursor, 0, int(d->view.size()) - 1);
    if (d->view.empty())
        d->eof = d->bof = true;
}

// Names are checked up front only while active; when closed, an unknown name surfaces later in
// RefreshView. A pending edit is posted before re-sorting.
void TDataSet::SetSortOrder(const QStringList& fields, const QList<bool>& descending,
                            const QList<bool>& caseInsensitive) {
    for (const QString& name : fields)
        if (d->active)
            FieldByName(name); // raises for an unknown field before anything changes
    d->sortFields = fields;
    d->sortDesc = descending;
    d->sortCaseIns = caseInsensitive;
    if (d->active) {
        CheckBrowseMode();
        RefreshView();
        Moved();
    }
}

QString TDataSet::Filter() const {
    return d->filterText;
}

// The expression is parsed before any state changes, and a blank expression means no expression
// filter. If rebuilding the view under the new filter throws, the old text and filter are restored
// and the view rebuilt before rethrowing. A throw could come from posting a pending edit or from
// an unknown field name.
void TDataSet::SetFilter(const QString& expression) {
    std::unique_ptr<TFilterExpression> parsed;
    if (!expression.trimmed().isEmpty())
        parsed = TFilterExpression::Parse(expression);
    auto oldText = d->filterText;
    auto old = std::move(d->filter);
    d->filterText = expression;
    d->filter = std::move(parsed);
    // While closed or unfiltered only the text is stored; it takes effect once Filtered is on and
    // the dataset is open.
    if (d->active && d->filtered) {
        try {
            CheckBrowseMode();
            RefreshView();
        } catch (...) {
            d->filterText = oldText;
            d->filter = std::move(old);
            RefreshView();
            throw;
        }
        Moved();
    }
}

bool TDataSet::Filtered() const {
    return d->filtered;
}

// Unlike SetFilter, a change here moves the cursor to the first row of the new view.
void TDataSet::SetFiltered(bool value) {
    if (d->filtered == value)
        return;
    d->filtered = value;
    if (d->active) {
        try {
            CheckBrowseMode();
            RefreshView();
        } catch (...) {
            d->filtered = !value;
            RefreshView();
            throw;
        }
        d->cursor = d->view.empty() ? -1 : 0;
        d->bof = true;
        d->eof = d->view.empty();
        Moved();
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::Moved() {
    // Order matters: CurrentRecordChanged, which subclasses override, runs before AfterScroll and
    // before data sources are told of new data.
    CurrentRecordChanged();
    if (AfterScroll)
        AfterScroll(*this);
    DataChanged();
}

// Navigation and re-sorting commit a pending edit implicitly; if Post throws, the move never
// happens.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (d->state == dsEdit || d->state == dsInsert)
        Post();
}

void TDataSet::First() {
    CheckBrowseMode();
    d->cursor = d->view.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->view.empty();
    Moved();
}

// On an empty view the cursor becomes -1 and both bof and eof are true.
void TDataSet::Last() {
    CheckBrowseMode();
    d->cursor = int(d->view.size()) - 1;
    d->eof = true;
    d->bof = d->view.empty();
    Moved();
}

// At the last row only eof is set; the cursor stays and Moved isn't called, so no AfterScroll
// fires.
void TDataSet::Next() {
    CheckBrowseMode();
    if (d->cursor + 1 < int(d->view.size())) {
        ++d->cursor;
        d->bof = d->eof = false;
        Moved();
    } else {
        d->eof = true;
    }
}

void TDataSet::Prior() {
    CheckBrowseMode();
    if (d->cursor > 0) {
        --d->cursor;
        d->bof = d->eof = false;
        Moved();
    } else {
        d->bof = true;
    }
}

// Steps one row at a time, so each step runs the usual events, and it returns the signed number of
// rows actually moved. For example, at row 3 of 5, MoveBy(4) moves twice, then Next sets eof
// without moving, and the call returns 2.
int TDataSet::MoveBy(int distance) {
    int moved = 0;
    for (; distance > 0 && !Eof(); --distance) {
        int before = d->cursor;
        Next();
        moved += d->cursor != before;
    }
    for (; distance < 0 && !Bof(); ++distance) {
        int before = d->cursor;
        Prior();
        moved -= d->cursor != before;
    }
    return moved;
}

// A closed dataset reports both Eof and Bof.
bool TDataSet::Eof() const {
    return !d->active || d->eof;
}

bool TDataSet::Bof() const {
    return !d->active || d->bof;
}

int TDataSet::RecordCount() const {
    CheckActive();
    return int(d->view.size());
}

// 1-based position in the view, or 0 without a current record.
int TDataSet::RecNo() const {
    return d->Current() ? d->cursor + 1 : 0;
}

// Out-of-range values are clamped, so SetRecNo(10) on a 4-row view goes to row 4; an empty view is
// left untouched.
void TDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    if (d->view.empty())
        return;
    d->cursor = std::clamp(value - 1, 0, int(d->view.size()) - 1);
    d->bof = d->eof = false;
    Moved();
}

// Lets read() see another row's values through FieldValue without moving the cursor or firing
// events; recNo is 1-based in the view.
void TDataSet::ReadRecord(int recNo, const std::function<void()>& read) const {
    CheckActive();
    if (recNo < 1 || recNo > int(d->view.size()))
        throw EDatabaseError(withName(*this, QStringLiteral("Registro não encontrado")));
    PeekScope peek(*d, d->view[size_t(recNo - 1)], d->state);
    read();
}

// ---------------------------------------------------------------------------------------------
// Editing

TUpdateStatus TDataSet::UpdateStatus() const {
    // While inserting, the new record doesn't exist yet, so the state alone says usInserted.
    if (d->state == dsInsert)
        return usInserted;
    const TRecord* rec = d->Current();
    return rec ? rec->Status : usUnmodified;
}

// Copies the current record's values and details into the edit buffer; calling again while editing
// or inserting does nothing. If AfterEdit throws, the edit is cancelled before rethrowing.
void TDataSet::Edit() {
    CheckActive();
    if (d->state == dsEdit || d->state == dsInsert)
        return;
    if (!CanModify())
        throw EDatabaseError(withName(
            *this, QStringLiteral("Não é possível alterar um conjunto de dados somente leitura")));
    TRecord* rec = d->Current();
    if (!rec)
        throw EDatabaseError(withName(
            *this, QStringLiteral("Não é possível editar: o conjunto de dados está vazio")));
    if (BeforeEdit)
        BeforeEdit(*this);
    d->editValues = rec->Values;
    d->editDetails = rec->Details;
    d->editing = rec;
    d->state = dsEdit;
    StateChanged();
    try {
        if (AfterEdit)
            AfterEdit(*this);
    } catch (...) {
        Cancel();
        throw;
    }
}

// A pending edit is posted first. The buffer starts with default Variants, meaning never assigned.
// Append sets appending so insertBefore is null and Post adds the record at the end; otherwise the
// record is placed before the current one.
void TDataSet::Insert() {
    CheckBrowseMode();
    if (!CanModify())
        throw EDatabaseError(withName(
            *this, QStringLiteral("Não é possível alterar um conjunto de dados somente leitura")));
    if (BeforeInsert)
        BeforeInsert(*this);
    d->editValues = TRow(d->fields.Count());
    d->editDetails = QVector<TDataPacketPtr>(d->fields.Count());
    d->insertBefore = d->appending ? nullptr : d->Current();
    d->state = dsInsert;
    StateChanged();
    try {
        if (OnNewRecord)
            OnNewRecord(*this);
        if (AfterInsert)
            AfterInsert(*this);
    } catch (...) {
        d->appending = false;
        Cancel();
        throw;
    }
    d->appending = false;
    // Reached only after OnNewRecord and AfterInsert succeeded; the flag is cleared on both paths
    // so the next Insert isn't treated as an append.
    CurrentRecordChanged();
    DataChanged();
}

void TDataSet::Append() {
    CheckBrowseMode();
    d->appending = true;
    Insert();
}

// Required data fields that are null or empty stop the post before anything changes. For an edit,
// the record is logged as modified only when some data field really changed and it was unmodified.
// A null-to-empty change doesn't count, and a record already inserted or modified keeps its
// status.
void TDataSet::Post() {
    if (d->state != dsEdit && d->state != dsInsert)
        throw EDatabaseError(withName(
            *this, QStringLiteral("O conjunto de dados não está em edição nem em inclusão")));
    if (BeforePost)
        BeforePost(*this);
    for (TField* f : d->fields.items_)
        if (f->Required && f->kind_ == TFieldKind::fkData &&
            d->editValues[f->index_].IsEmptyOrNull())
            throw EDatabaseError(withName(
                *this, QStringLiteral("O campo '%1' precisa de um valor").arg(f->FieldName())));
    TRecord* rec = nullptr;
    // Without a filter or an order, an edit keeps the view as it is and an append adds to its
    // end: the view is rebuilt only when it may change otherwise.
    const bool plainView = !d->filtered && d->sortFields.isEmpty();
    // Set when the view was left valid, so the rebuild below can be skipped.
    bool viewKept = false;
    if (d->state == dsEdit) {
        rec = d->editing;
        bool changed = false;
        for (TField* f : d->fields.items_)
            changed = changed || (f->kind_ == TFieldKind::fkData &&
                                  !(rec->Values[f->index_] == d->editValues[f->index_]) &&
                                  !(rec->Values[f->index_].IsEmptyOrNull() &&
                                    d->editValues[f->index_].IsEmptyOrNull()));
        rec->Values = std::move(d->editValues);
        if (changed && rec->Status == usUnmodified)
            d->LogChange(rec, usModified);
        // The view is kept only if the cursor still sits on the edited record.
        viewKept = plainView && d->Current() == rec;
    } else {
        auto fresh = std::make_unique<TRecord>();
        fresh->Id = d->nextId++;
        fresh->Values = std::move(d->editValues);
        fresh->Details = std::move(d->editDetails);
        rec = fresh.get();
        d->LogChange(rec, usInserted);
        if (!d->insertBefore) {
            d->records.push_back(std::move(fresh));
            if (plainView) {
                d->view.push_back(rec);
                d->cursor = int(d->view.size()) - 1;
                viewKept = true;
            }
        } else {
            auto at = std::find_if(d->records.begin(), d->records.end(),
                                   [&](const auto& r) { return r.get() == d->insertBefore; });
            // When insertBefore is no longer in records, find_if yields end and the record is
            // appended.
            d->records.insert(at, std::move(fresh));
        }
    }
    // The edit buffer holds no values once posted: a closed dataset keeps nothing of its rows.
    d->editValues.clear();
    d->editDetails.clear();
    d->state = dsBrowse;
    d->editing = nullptr;
    d->insertBefore = nullptr;
    // Calculated fields are recomputed before the view is rebuilt, so a filter or order on them
    // sees the new values.
    CalculateFields(*rec);
    if (!viewKept) {
        RefreshView();
        // The cursor follows the posted record; if the filter now hides it, the cursor stays where
        // RefreshView put it.
        auto it = std::find(d->view.begin(), d->view.end(), rec);
        if (it != d->view.end())
            d->cursor = int(it - d->view.begin());
    }
    // After a post, bof and eof are both false unless the view is empty.
    d->bof = d->eof = d->view.empty();
    StateChanged();
    if (AfterPost)
        AfterPost(*this);
    Moved();
}

// Does nothing outside edit or insert. The record itself is untouched, since edits only went into
// the buffer, and Moved lets controls redisplay its stored values.
void TDataSet::Cancel() {
    if (d->state != dsEdit && d->state != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    d->state = dsBrowse;
    d->editing = nullptr;
    d->insertBefore = nullptr;
    d->editValues.clear();
    StateChanged();
    if (AfterCancel)
        AfterCancel(*this);
    Moved();
}

// While inserting, Delete only cancels the unposted record. A pending edit is cancelled, not
// posted. A record with status usInserted is removed outright and taken out of the change log; any
// other record is logged as deleted and stays in records.
void TDataSet::Delete() {
    CheckActive();
    if (d->state == dsInsert) {
        Cancel();
        return;
    }
    Cancel();
    if (!CanModify())
        throw EDatabaseError(withName(
            *this, QStringLiteral("Não é possível alterar um conjunto de dados somente leitura")));
    TRecord* rec = d->Current();
    if (!rec)
        throw EDatabaseError(withName(
            *this, QStringLiteral("Não é possível excluir: o conjunto de dados está vazio")));
    if (BeforeDelete)
        BeforeDelete(*this);
    const int pos = d->cursor;
    if (rec->Status == usInserted) {
        d->Unlog(rec);
        std::erase_if(d->records, [&](const auto& r) { return r.get() == rec; });
    } else {
        d->LogChange(rec, usDeleted);
    }
    d->cursor = -1;
    // Without a filter or an order the record just leaves the view (at the view's end that costs
    // nothing, so deleting many rows from the last one back stays linear); otherwise the view is
    // rebuilt.
    const bool plainView = !d->filtered && d->sortFields.isEmpty();
    // Checked against the saved position, since the cursor was already reset above.
    if (plainView && pos >= 0 && pos < int(d->view.size()) && d->view[size_t(pos)] == rec)
        d->view.erase(d->view.begin() + pos);
    else
        RefreshView();
    const int n = int(d->view.size());
    // The cursor keeps its position, now on the following record, or moves to the new last row.
    // For example, deleting row 5 of 5 leaves the cursor at index 3 with eof true, because pos 4
    // >= n 4.
    d->cursor = n == 0 ? -1 : std::min(pos, n - 1);
    d->bof = n == 0 || pos == 0;
    d->eof = n == 0 || pos >= n;
    if (AfterDelete)
        AfterDelete(*this);
    Moved();
}

// ---------------------------------------------------------------------------------------------
// Finding

namespace {

// A null or empty key matches only null or empty values. Text fields, and fields of unknown type,
// compare as strings with the case and partial-key options, so "ab" with loPartialKey matches
// "abc". Other types convert the key to the field's type and compare exactly.
bool matches(const TField& f, const Variant& value, const Variant& key, TLocateOptions options) {
    if (key.IsEmptyOrNull())
        return value.IsEmptyOrNull();
    if (value.IsEmptyOrNull())
        return false;
    if (IsTextType(f.DataType()) || f.DataType() == TFieldType::ftUnknown) {
        const auto cs = options & loCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        const QString s = value.ToString(), k = key.ToString();
        return options & loPartialKey ? s.startsWith(k, cs) : s.compare(k, cs) == 0;
    }
    return CompareValues(value, f.Convert(key)) == 0;
}

} // namespace

bool TDataSet::Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options) {
    return Locate(keyFields, QList<Variant>{keyValues}, options);
}

// Key names are split on ';', trimmed and blanks skipped, and one value is needed per field. A
// pending edit is posted first. The first match in view order becomes current; with no match, the
// cursor stays and the result is false.
bool TDataSet::Locate(const QString& keyFields, const QList<Variant>& keyValues,
                      TLocateOptions options) {
    CheckBrowseMode();
    QList<TField*> fields;
    for (const QString& name : keyFields.split(';', Qt::SkipEmptyParts))
        fields.append(&FieldByName(name.trimmed()));
    if (fields.size() != keyValues.size())
        throw EDatabaseError(withName(
            *this,
            QStringLiteral("A localização precisa de um valor por campo de '%1'").arg(keyFields)));
    for (int i = 0; i < int(d->view.size()); ++i) {
        const TRecord* rec = d->view[size_t(i)];
        bool all = true;
        for (int k = 0; k < fields.size() && all; ++k)
            all = matches(*fields[k], rec->Values[fields[k]->index_], keyValues[k], options);
        if (all) {
            d->cursor = i;
            d->bof = d->eof = false;
            Moved();
            return true;
        }
    }
    return false;
}

// keyFields is looked up as a single field name. Matching is exact and case-sensitive, the cursor
// doesn't move, and null comes back when no visible row matches.
Variant TDataSet::Lookup(const QString& keyFields, const Variant& keyValues,
                         const QString& resultField) {
    CheckBrowseMode();
    TField& key = FieldByName(keyFields);
    TField& result = FieldByName(resultField);
    for (const TRecord* rec : d->view)
        if (matches(key, rec->Values[key.index_], keyValues, 0))
            return rec->Values[result.index_];
    return Variant::Null();
}

// A bookmark is the record's Id, assigned from nextId when rows are loaded or posted; 0 is
// returned without a current record.
TBookmark TDataSet::GetBookmark() const {
    const TRecord* rec = d->Current();
    return rec ? rec->Id : 0;
}

// A record that the filter hides, or that was deleted, gives false even though its Id once
// existed.
bool TDataSet::BookmarkValid(TBookmark bookmark) const {
    return std::any_of(d->view.begin(), d->view.end(),
                       [&](const TRecord* r) { return r->Id == bookmark; });
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    CheckBrowseMode();
    for (int i = 0; i < int(d->view.size()); ++i)
        if (d->view[size_t(i)]->Id == bookmark) {
            d->cursor = i;
            d->bof = d->eof = false;
            Moved();
            return;
        }
    throw EDatabaseError(withName(*this, QStringLiteral("Registro não encontrado")));
}

// ---------------------------------------------------------------------------------------------
// Notifications

void TDataSet::DisableControls() {
    // A counter, so calls nest; data notifications wait for the matching last EnableControls,
    // which sends a single DataChanged. StateChanged is not held back.
    ++d->disableCount;
}

void TDataSet::EnableControls() {
    if (d->disableCount > 0 && --d->disableCount == 0)
        DataChanged();
}

bool TDataSet::ControlsDisabled() const {
    return d->disableCount > 0;
}

void TDataSet::DataChanged() {
    if (d->disableCount > 0)
        return;
    // Iterates a copy so a handler may add or remove sources during the loop.
    for (TDataSource* s : QList<TDataSource*>(d->sources))
        if (s->Enabled && s->OnDataChange)
            s->OnDataChange();
}

void TDataSet::StateChanged() {
    for (TDataSource* s : QList<TDataSource*>(d->sources))
        if (s->Enabled && s->OnStateChange)
            s->OnStateChange();
}
