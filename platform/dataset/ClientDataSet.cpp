/*
 * Implements an in-memory dataset that loads its rows from the current record of a master's
 * nested-detail field, from a packet handed over locally, or from a provider running CommandText
 * with Params, then sorts them by a named index or a field list. Edits sit in a change log ordered
 * by sequence; ApplyUpdates turns it into a delta of data fields for the provider and clears only
 * the records the provider reports applied. MergeChangeLog, CancelUpdates and RevertRecord settle
 * changes locally. Nested details register in their master's list, so InternalClose closes them
 * and CurrentRecordChanged reloads them.
 */
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetData.h"
#include "dataset/DataSetProvider.h"

#include <QSet>
#include <algorithm>

// A definition is appended even when one of the same name exists; Find then returns the earlier
// one.
TIndexDef& TIndexDefs::Add(const QString& name, const QString& fields, TIndexOptions options) {
    TIndexDef def;
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    items_.append(def);
    return items_.back();
}

const TIndexDef* TIndexDefs::Find(const QString& name) const {
    for (const TIndexDef& def : items_)
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &def;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

TClientDataSet::TClientDataSet() = default;

// Unregisters from the master, so closing or moving the master no longer reaches this dataset.
TClientDataSet::~TClientDataSet() {
    if (master_)
        master_->d->nested.removeAll(this);
}

QString TClientDataSet::Prefix() const {
    return Name.isEmpty() ? QString() : Name + QStringLiteral(": ");
}

void TClientDataSet::SetProvider(TDataSetProvider* provider) {
    provider_ = provider;
    if (provider && ProviderName.isEmpty())
        ProviderName = provider->Name;
}

void TClientDataSet::FetchParams() {
    if (!provider_)
        throw EDatabaseError(Prefix() + QStringLiteral("Falta o provedor de dados"));
    Params.AssignNames(provider_->ParamNames(CommandText));
}

// Looks locally first; only for an unknown name does it ask the provider for the command's
// parameter names and then look again.
TParam& TClientDataSet::ParamByName(const QString& name) {
    if (TParam* p = Params.FindParam(name))
        return *p;
    if (provider_)
        FetchParams();
    return Params.ParamByName(name);
}

void TClientDataSet::Execute() {
    if (!provider_)
        throw EDatabaseError(Prefix() + QStringLiteral("Falta o provedor de dados"));
    provider_->Execute(CommandText, Params);
}

// The source is chosen in this order: the master record's nested packet, a packet from
// OpenOnPacket, the provider's result. The pending packet is moved out first, so this open
// consumes it even if loading fails.
void TClientDataSet::InternalOpen() {
    if (master_) {
        LoadPacket(NestedPacket());
    } else if (pendingData_) {
        std::unique_ptr<TDataPacket> data = std::move(pendingData_);
        LoadPacket(*data);
    } else if (provider_) {
        LoadPacket(provider_->GetRecords(CommandText, Params));
    } else {
        throw EDatabaseError(Prefix() +
                             QStringLiteral("Falta o provedor de dados ou o pacote de dados"));
    }
    ApplyIndex();
}

void TClientDataSet::InternalClose() {
    for (TClientDataSet* nested : d->nested)
        nested->Close();
}

void TClientDataSet::CurrentRecordChanged() {
    for (TClientDataSet* nested : d->nested)
        nested->ReloadNested();
}

// ---------------------------------------------------------------------------------------------
// Change log

int TClientDataSet::ChangeCount() const {
    return int(d->changes.size());
}

int TClientDataSet::ApplyUpdates(int maxErrors) {
    CheckBrowseMode();
    if (master_)
        throw EDatabaseError(
            Prefix() +
            QStringLiteral("Alterações de registros de detalhe aninhados não são aplicadas"));
    if (!provider_)
        throw EDatabaseError(Prefix() + QStringLiteral("Falta o provedor de dados"));
    // Delta columns are the data fields except nested-detail fields, in field order; dataFields
    // maps column k back to the record's value index. The metadata is built even when the log is
    // empty, and 0 is then returned without calling the provider.
    TDelta delta;
    QVector<int> dataFields;
    for (TField* f : d->fields) {
        if (f->FieldKind() != TFieldKind::fkData || f->DataType() == TFieldType::ftDataSet)
            continue;
        TFieldMeta m;
        m.Name = f->FieldName();
        m.FieldName = f->Origin;
        m.RelationName = f->RelationName;
        m.DataType = f->DataType();
        m.Size = f->Size();
        m.Scale = f->Scale();
        m.Nullable = !f->Required;
        delta.Fields << m;
        delta.Flags << f->ProviderFlags;
        dataFields << f->Index();
    }
    if (d->changes.empty())
        return 0;
    std::vector<TRecord*> changed; // in the order of the changes
    changed.reserve(d->changes.size());
    for (const auto& [seq, rec] : d->changes)
        changed.push_back(rec);
    auto pick = [&](const TRow& values) {
        TRow out;
        out.reserve(dataFields.size());
        for (int i : dataFields)
            out << values.value(i);
        return out;
    };
    for (TRecord* rec : changed) {
        TDeltaRow row;
        row.RecordId = rec->Id;
        // Kind follows the record status; a delete carries only old values, an insert only new
        // ones, a modify both.
        row.Kind = rec->Status == usInserted  ? TUpdateKind::ukInsert
                   : rec->Status == usDeleted ? TUpdateKind::ukDelete
                                              : TUpdateKind::ukModify;
        if (row.Kind != TUpdateKind::ukInsert)
            row.OldValues = pick(rec->Original);
        if (row.Kind != TUpdateKind::ukDelete)
            row.NewValues = pick(rec->Values);
        // Changed is set only for modifies, per column, when the values differ and are not both
        // empty or null: old 5 and new 7 marks the column, old null and new null does not.
        for (int k = 0; k < dataFields.size(); ++k) {
            const Variant& n = row.NewValues.value(k);
            const Variant& o = row.OldValues.value(k);
            row.Changed << (row.Kind == TUpdateKind::ukModify && !(n == o) &&
                            !(n.IsEmptyOrNull() && o.IsEmptyOrNull()));
        }
        delta.Rows << row;
    }
    // Nothing in the log changes unless the provider reports Completed; then only records whose Id
    // it lists leave the log, and the rest stay for a later call.
    const TApplyResult result = provider_->ApplyUpdates(delta, maxErrors);
    if (result.Completed) {
        // The deleted records were out of the view already, so the view stays as it is.
        const QSet<quint64> applied(result.Applied.cbegin(), result.Applied.cend());
        // The log as it stands now: an update-error handler may have changed the dataset.
        QSet<const TRecord*> deleted;
        for (auto it = d->changes.begin(); it != d->changes.end();) {
            TRecord* rec = it->second;
            if (!applied.contains(rec->Id)) {
                ++it;
                continue;
            }
            it = d->changes.erase(it);
            rec->ChangeSeq = 0;
            // Applied deletes leave the record store altogether; applied inserts and modifies
            // become unmodified, with their current values as the new originals.
            if (rec->Status == usDeleted) {
                deleted.insert(rec);
                continue;
            }
            rec->Status = usUnmodified;
            rec->Original = rec->Values;
        }
        if (!deleted.isEmpty())
            std::erase_if(d->records, [&](const auto& rec) { return deleted.contains(rec.get()); });
        DataChanged();
    }
    return result.ErrorCount;
}

// Accepts every change locally without the provider: deleted records are dropped and all others
// take their values as originals.
void TClientDataSet::MergeChangeLog() {
    CheckBrowseMode();
    std::erase_if(d->records, [](const auto& rec) { return rec->Status == usDeleted; });
    d->changes.clear();
    for (auto& rec : d->records) {
        rec->Status = usUnmodified;
        rec->ChangeSeq = 0;
        rec->Original = rec->Values;
    }
    RefreshView();
}

// Does nothing on a closed dataset. Inserted records go; the others get back their original
// data-field values and become unmodified, deleted ones included, while non-data values are left
// as they are.
void TClientDataSet::CancelUpdates() {
    if (!Active())
        return;
    Cancel();
    std::erase_if(d->records, [](const auto& rec) { return rec->Status == usInserted; });
    d->changes.clear();
    for (auto& rec : d->records)
        if (rec->Status != usUnmodified) {
            for (int i = 0; i < rec->Original.size(); ++i)
                if (d->fields[i]->FieldKind() == TFieldKind::fkData)
                    rec->Values[i] = rec->Original[i];
            rec->Status = usUnmodified;
            rec->ChangeSeq = 0;
        }
    RefreshView();
    if (!d->view.empty() && d->cursor < 0)
        d->cursor = 0;
    DataChanged();
}

// Like CancelUpdates but for the current record only; an unmodified or missing record is left
// alone.
void TClientDataSet::RevertRecord() {
    CheckActive();
    Cancel();
    TRecord* rec = d->Current();
    if (!rec || rec->Status == usUnmodified)
        return;
    d->Unlog(rec);
    if (rec->Status == usInserted) {
        std::erase_if(d->records, [&](const auto& r) { return r.get() == rec; });
    } else {
        for (int i = 0; i < rec->Original.size(); ++i)
            if (d->fields[i]->FieldKind() == TFieldKind::fkData)
                rec->Values[i] = rec->Original[i];
        rec->Status = usUnmodified;
    }
    RefreshView();
    DataChanged();
}

// ---------------------------------------------------------------------------------------------
// Local data

void TClientDataSet::CreateDataSet() {
    if (Active())
        Close();
    auto packet = std::make_unique<TDataPacket>();
    // Structure comes from FieldDefs only while no field objects exist; otherwise from the fields,
    // leaving out calculated ones.
    if (Fields().Count() == 0)
        for (const TFieldDef& def : FieldDefs) {
            TPacketField pf;
            pf.Meta.Name = def.Name;
            pf.Meta.DataType = def.DataType;
            pf.Meta.Size = def.Size;
            pf.Meta.Scale = def.Scale;
            pf.Meta.Nullable = !def.Required;
            pf.InKey = def.InKey;
            packet->Fields << pf;
        }
    else
        for (TField* f : Fields()) {
            if (f->FieldKind() == TFieldKind::fkCalculated)
                continue;
            packet->Fields << ToPacketField(*f);
        }
    if (packet->Fields.isEmpty())
        throw EDatabaseError(
            Prefix() +
            QStringLiteral("Nenhum campo definido; não é possível criar o conjunto de dados"));
    OpenOnPacket(std::move(packet));
}

// Open runs with the provider detached, so the packet is the source. On failure the pending packet
// is dropped, so a later Open does not load it, and the provider is restored before rethrowing.
void TClientDataSet::OpenOnPacket(std::unique_ptr<TDataPacket> packet) {
    pendingData_ = std::move(packet);
    TDataSetProvider* keep = provider_;
    provider_ = nullptr;
    try {
        Open();
    } catch (...) {
        pendingData_.reset();
        provider_ = keep;
        throw;
    }
    provider_ = keep;
}

// Removes every record and leaves no current record; nested details are then told, so they reload
// as for a master without a current record.
void TClientDataSet::EmptyDataSet() {
    CheckActive();
    Cancel();
    d->ClearRecords();
    RefreshView();
    d->cursor = -1;
    d->eof = d->bof = true;
    CurrentRecordChanged();
    DataChanged();
}

TDataPacket TClientDataSet::Data() const {
    CheckActive();
    return ToPacket();
}

void TClientDataSet::SetData(const TDataPacket& data) {
    Close();
    OpenOnPacket(std::make_unique<TDataPacket>(data));
}

void TClientDataSet::CopyDataSet(TDataSet& source) {
    if (!source.Active())
        throw EDatabaseError(Prefix() +
                             QStringLiteral("O conjunto de dados de origem não está aberto"));
    TDataPacket packet;
    QList<TField*> copied;
    for (TField* f : source.Fields()) {
        if (f->FieldKind() != TFieldKind::fkData)
            continue; // calculated values and detail rows stay with the source
        TPacketField pf = ToPacketField(*f);
        packet.Fields << pf;
        copied << f;
    }
    // The records the source shows, in its order; its position is kept.
    const TBookmark here = source.GetBookmark();
    // Walks the source with First and Next, which moves its cursor and takes only the records its
    // view shows; the bookmark taken beforehand puts it back when still valid.
    for (source.First(); !source.Eof(); source.Next()) {
        TPacketRow row;
        for (TField* f : copied)
            row.Values << f->Value();
        packet.Rows << row;
    }
    if (here && source.BookmarkValid(here))
        source.GotoBookmark(here);
    SetData(packet);
}

// ---------------------------------------------------------------------------------------------
// Sorting

void TClientDataSet::SetIndexName(const QString& name) {
    // Both settings are saved, so a failing ApplyIndex, such as one for an unknown index name,
    // leaves both as they were.
    const QString old = indexName_, oldFields = indexFieldNames_;
    indexName_ = name;
    if (!name.isEmpty())
        indexFieldNames_.clear();
    try {
        ApplyIndex();
    } catch (...) {
        indexName_ = old;
        indexFieldNames_ = oldFields;
        throw;
    }
}

void TClientDataSet::SetIndexFieldNames(const QString& names) {
    const QString old = indexName_, oldFields = indexFieldNames_;
    indexFieldNames_ = names;
    // Assigning field names, even an empty list, drops the named index: with IndexName "ByDate"
    // set, SetIndexFieldNames("") leaves no sort fields.
    if (!names.isEmpty() || !indexName_.isEmpty())
        indexName_.clear();
    try {
        ApplyIndex();
    } catch (...) {
        indexName_ = old;
        indexFieldNames_ = oldFields;
        throw;
    }
}

void TClientDataSet::ApplyIndex() {
    QStringList fields;
    QList<bool> desc, ci;
    // Lists are ';'-separated and trimmed, with empty entries skipped: " Nome; ;Data" gives Nome
    // and Data.
    auto split = [](const QString& s) {
        QStringList out;
        for (const QString& p : s.split(';', Qt::SkipEmptyParts))
            out << p.trimmed();
        return out;
    };
    if (!indexName_.isEmpty()) {
        const TIndexDef* def = IndexDefs.Find(indexName_);
        if (!def)
            throw EDatabaseError(Prefix() +
                                 QStringLiteral("Índice '%1' não encontrado").arg(indexName_));
        fields = split(def->Fields);
        const QStringList descFields = split(def->DescFields), ciFields = split(def->CaseInsFields);
        // A field sorts descending when the whole index does or DescFields lists it, matched
        // without case: Fields "Nome;Data" with DescFields "data" gives ascending Nome, descending
        // Data. Case-insensitivity follows the same rule.
        for (const QString& f : fields) {
            desc << ((def->Options & ixDescending) || descFields.contains(f, Qt::CaseInsensitive));
            ci << ((def->Options & ixCaseInsensitive) || ciFields.contains(f, Qt::CaseInsensitive));
        }
    } else {
        fields = split(indexFieldNames_);
        for (int i = 0; i < fields.size(); ++i) {
            desc << false;
            ci << false;
        }
    }
    SetSortOrder(fields, desc, ci);
}

// ---------------------------------------------------------------------------------------------
// Nested details

TDataSetField* TClientDataSet::DataSetField() const {
    // Looked up by name on each call, so it is null when the master lacks that field or the field
    // is not a nested-detail field.
    return master_ ? dynamic_cast<TDataSetField*>(master_->FindField(masterField_)) : nullptr;
}

// Any previous master is left and the dataset closed before the new field is checked, so a wrong
// field type throws with the dataset already detached and closed.
void TClientDataSet::SetDataSetField(TField* field) {
    if (master_) {
        master_->d->nested.removeAll(this);
        master_ = nullptr;
        masterField_.clear();
    }
    Close();
    if (!field)
        return;
    if (field->DataType() != TFieldType::ftDataSet)
        throw EDatabaseError(
            Prefix() +
            QStringLiteral("O campo '%1' não contém registros de detalhe").arg(field->FieldName()));
    master_ = field->DataSet();
    masterField_ = field->FieldName();
    master_->d->nested.append(this);
    static_cast<TDataSetField*>(field)->nested_ = this;
    if (master_->Active())
        Open();
}

TDataPacket TClientDataSet::NestedPacket() const {
    TDataSetField* field = DataSetField();
    if (!field)
        throw EDatabaseError(Prefix() +
                             QStringLiteral("O conjunto de dados mestre não está aberto"));
    const TRecord* rec = master_->d->Current();
    TDataPacketPtr packet;
    // While the master edits or inserts, its edit copy of the details is used, otherwise the
    // current record's; with neither, the field's template_, and lacking that an empty packet.
    if (master_->d->state == dsEdit || master_->d->state == dsInsert)
        packet = master_->d->editDetails.value(field->Index());
    else if (rec)
        packet = rec->Details.value(field->Index());
    if (!packet)
        packet = field->template_;
    return packet ? *packet : TDataPacket{};
}

void TClientDataSet::ReloadNested() {
    // A closed detail opens through InternalOpen, which loads the nested packet; an open one
    // instead drops any pending edit and reloads in place.
    if (!master_ || !master_->Active()) {
        Close();
        return;
    }
    if (!Active()) {
        Open();
        return;
    }
    Cancel();
    LoadPacket(NestedPacket());
    // The cursor is cleared before the view is rebuilt and then set to the first row, or to -1
    // with Eof when there are no rows; CurrentRecordChanged then passes the move on to this
    // detail's own details.
    d->cursor = -1;
    RefreshView();
    d->cursor = d->view.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->view.empty();
    CurrentRecordChanged();
    DataChanged();
}
