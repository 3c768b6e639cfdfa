#pragma once
// TDataSet: records held in memory with a cursor, typed fields, editing with a change log,
// filters, sorting, locate and bookmarks. TSQLDataSet and TClientDataSet build on it.
#include "dataset/Field.h"

#include <QList>
#include <functional>
#include <memory>

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

// Options of Locate, combined with "|".
using TLocateOptions = unsigned;
enum : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };

// Identifies a record for the life of the dataset's current data; 0 is no record.
using TBookmark = quint64;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& DataSet)>;
using TFilterRecordEvent = std::function<bool(TDataSet& DataSet)>; // true keeps the record

// Links a dataset to what shows it (grids, edits) and a detail query to its master.
class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);

    bool Enabled = true;
    std::function<void()> OnDataChange;  // current record moved or its values changed
    std::function<void()> OnStateChange; // opened, closed, edit, insert, browse

private:
    friend class TDataSet;
    TDataSet* dataSet_ = nullptr;
};

struct TDataSetData;
struct TRecord;

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    QString Name; // component name; names a nested detail field after its query

    // Opening fetches the whole result; closing drops records and non-persistent fields.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const;

    // Navigation over the visible records (filtered, in index order).
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const;
    bool Bof() const;
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecNo() const; // 1-based position of the current record, 0 when none
    void SetRecNo(int value);
    // Runs read while the fields show the visible record at 1-based position recNo, without
    // moving the cursor, running events or notifying anyone; read must only read fields.
    // Raises for an inactive dataset or a position outside 1..RecordCount().
    void ReadRecord(int recNo, const std::function<void()>& read) const;

    // Fields, by position or by name (case-insensitive).
    const TFields& Fields() const;
    int FieldCount() const { return Fields().Count(); }
    TField* FindField(const QString& name) const;
    TField& FieldByName(const QString& name) const; // raises EDatabaseError naming the field
    TFieldDefs FieldDefs;
    // Declares a persistent field (before opening): the dataset then shows exactly its
    // declared fields, matched by name with the result's columns.
    TField& AddField(const QString& name, TFieldType type, int size = 0,
                     TFieldKind kind = TFieldKind::fkData);
    void ClearFields(); // forgets declared fields (inactive only)

    // Editing. Post outside edit or insert raises; Cancel there does nothing.
    void Edit();
    void Insert(); // new record before the current one
    void Append(); // new record at the end
    void Post();
    void Cancel();
    void Delete(); // deletes the current record; the next one becomes current
    virtual bool CanModify() const { return true; }
    TUpdateStatus UpdateStatus() const; // of the current record

    // Finding: moves to the first visible record whose field matches; false leaves the cursor.
    bool Locate(const QString& keyFields, const Variant& keyValues, TLocateOptions options = 0);
    bool Locate(const QString& keyFields, const QList<Variant>& keyValues,
                TLocateOptions options = 0);
    Variant Lookup(const QString& keyFields, const Variant& keyValues, const QString& resultField);

    // Bookmarks.
    TBookmark GetBookmark() const;
    void GotoBookmark(TBookmark bookmark); // raises when the record is gone or hidden
    bool BookmarkValid(TBookmark bookmark) const;
    void FreeBookmark(TBookmark) {}
    TBookmark Bookmark() const { return GetBookmark(); }
    void SetBookmark(TBookmark bookmark) { GotoBookmark(bookmark); }

    // Filter expressions: comparisons (= <> < > <= >=) of a field with a constant or another
    // field, IS [NOT] NULL, LIKE with % and _, combined with AND, OR, NOT and parentheses;
    // text constants in single quotes (a doubled quote stands for one).
    QString Filter() const;
    void SetFilter(const QString& expression); // raises for an expression that does not parse
    bool Filtered() const;
    void SetFiltered(bool value);
    TFilterRecordEvent OnFilterRecord;

    // Grids stop following the cursor while controls are disabled.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // Events. An exception raised in a Before/After event aborts the operation that fired it.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, OnNewRecord;
    TDataSetNotifyEvent BeforeEdit, AfterEdit, BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    TDataSetNotifyEvent AfterScroll;
    TDataSetNotifyEvent OnCalcFields; // fills calculated fields of each record

protected:
    // Loads the result of opening: fills FieldDefs, fields and records (LoadPacket).
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // Called after the current record moved or changed, so nested details can follow.
    virtual void CurrentRecordChanged() {}

    void LoadPacket(const TDataPacket& packet);
    TDataPacket ToPacket() const; // every record's current values, in natural order
    void RefreshView();           // after records, filter or order changed
    void SetSortOrder(const QStringList& fields, const QList<bool>& descending,
                      const QList<bool>& caseInsensitive);
    void CheckActive() const;
    void CheckBrowseMode(); // posts a pending edit or insert
    void DataChanged();     // notifies data sources and details
    void StateChanged();

    friend class TField;
    friend class TDataSource;
    friend class TClientDataSet; // nested details read their master's records
    std::unique_ptr<TDataSetData> d;

private:
    const Variant& FieldValue(int index) const; // of the current record or edit buffer
    void SetFieldValue(int index, const Variant& value);
    void Moved(); // after the cursor moved: calc, details, scroll event, data sources
    void CalculateFields(TRecord& record);
    void DestroyFields();
    bool Accepts(const TRecord& record) const;
};
