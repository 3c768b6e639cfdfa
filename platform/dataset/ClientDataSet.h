#pragma once
// TClientDataSet: an in-memory dataset fed by a TDataSetProvider (or created locally). Keeps a
// change log of posted edits, inserts and deletes and sends it back with ApplyUpdates. Offers
// index definitions for sorting, nested detail datasets and whole-data copies.
#include "dataset/DataSet.h"

class TDataSetProvider;

enum : unsigned { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
using TIndexOptions = unsigned;

struct TIndexDef {
    QString Name;
    QString Fields;     // field names separated by ";"
    QString DescFields; // fields sorted descending (all of them with ixDescending)
    QString CaseInsFields;
    TIndexOptions Options = 0;
};

class TIndexDefs {
public:
    int Count() const { return int(items_.size()); }
    const TIndexDef& operator[](int i) const { return items_[i]; }
    TIndexDef& Add(const QString& name, const QString& fields, TIndexOptions options = 0);
    const TIndexDef* Find(const QString& name) const; // case-insensitive
    void Clear() { items_.clear(); }

private:
    QList<TIndexDef> items_;
};

class TClientDataSet : public TDataSet {
public:
    TClientDataSet();
    ~TClientDataSet() override;

    // Source of the rows.
    QString ProviderName;
    TDataSetProvider* Provider() const { return provider_; }
    void SetProvider(TDataSetProvider* provider);
    QString CommandText; // replaces the provider's statement when it allows that
    TParams Params;
    // Parameter by name (case-insensitive); the list is fetched from the provider first.
    TParam& ParamByName(const QString& name);
    void FetchParams();

    // Runs CommandText (or the provider's statement) as a statement without rows.
    void Execute();

    // Change log.
    int ApplyUpdates(int maxErrors); // returns the number of failed rows
    int ChangeCount() const;
    void MergeChangeLog(); // keeps the current values as the new originals
    void CancelUpdates();  // back to the values as read
    void RevertRecord();   // the current record only

    // Local data: a table made from the declared fields (or FieldDefs), and copies.
    void CreateDataSet();
    void EmptyDataSet();
    TDataPacket Data() const; // every visible record's current values, nested details too
    void SetData(const TDataPacket& data); // opens on a copy, with no provider and no log
    void CopyDataSet(TDataSet& source);    // the source's visible records

    // Sorting: IndexFieldNames ("A;B", ascending) or IndexName (one of IndexDefs).
    // Setting one clears the other.
    TIndexDefs IndexDefs;
    QString IndexName() const { return indexName_; }
    void SetIndexName(const QString& name);
    QString IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const QString& names);

    // Nested detail: shows the rows that the master's dataset field holds for the master's
    // current record, and follows the master's cursor.
    TDataSetField* DataSetField() const;
    void SetDataSetField(TField* field);

protected:
    void InternalOpen() override;
    void InternalClose() override;
    void CurrentRecordChanged() override;

private:
    void ApplyIndex();
    void ReloadNested();
    TDataPacket NestedPacket() const;
    QString Prefix() const; // the name for messages
    friend class TDataSet;

    TDataSetProvider* provider_ = nullptr;
    QString indexName_;
    QString indexFieldNames_;
    TDataSet* master_ = nullptr; // with masterField_, set by SetDataSetField
    QString masterField_;
    // Opens on a packet of local data (SetData, CreateDataSet) instead of the provider.
    void OpenOnPacket(std::unique_ptr<TDataPacket> packet);
    std::unique_ptr<TDataPacket> pendingData_; // for SetData / CreateDataSet
};
