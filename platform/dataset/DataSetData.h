#pragma once
// Internal state of a TDataSet, shared by the units of the dataset layer.
#include "dataset/DataSet.h"
#include "dataset/FilterExpression.h"

#include <map>
#include <vector>

class TClientDataSet;

struct TRecord {
    quint64 Id = 0;
    TRow Values;                     // one per field; calculated fields included
    QVector<TDataPacketPtr> Details; // one per field; set for ftDataSet fields
    TRow Original;                   // data values as read or last merged
    TUpdateStatus Status = usUnmodified;
    quint64 ChangeSeq = 0; // order of the change in the log; 0 while unmodified
};

struct TDataSetData {
    bool active = false;
    TDataSetState state = dsInactive;
    std::vector<std::unique_ptr<TField>> ownedFields;
    TFields fields;

    std::vector<std::unique_ptr<TRecord>> records; // natural order, deleted ones included
    // The change log: every modified, inserted or deleted record by the order of its change, so
    // that an apply costs what it changes, however many records the dataset holds.
    std::map<quint64, TRecord*> changes;
    std::vector<TRecord*> view; // visible records in display order
    int cursor = -1;
    bool eof = true, bof = true;

    // Pending edit or insert.
    TRow editValues;
    QVector<TDataPacketPtr> editDetails;
    TRecord* editing = nullptr; // dsEdit
    bool appending = false;     // dsInsert: at the end rather than before the current record
    TRecord* insertBefore = nullptr;

    quint64 nextId = 1;
    quint64 nextSeq = 1;

    QString filterText;
    bool filtered = false;
    std::unique_ptr<TFilterExpression> filter;

    QStringList sortFields;
    QList<bool> sortDesc, sortCaseIns;

    int disableCount = 0;
    QList<TDataSource*> sources;
    QList<TClientDataSet*> nested; // client datasets showing this one's dataset fields
    TRecord* peek = nullptr;       // record read by calculations and filters instead of the current

    // Puts a record at the end of the change log with the given status.
    void LogChange(TRecord* rec, TUpdateStatus status) {
        Unlog(rec);
        rec->Status = status;
        rec->ChangeSeq = nextSeq++;
        changes.emplace(rec->ChangeSeq, rec);
    }
    // Takes a record out of the change log (it is unmodified again, or about to be removed).
    void Unlog(TRecord* rec) {
        if (rec->ChangeSeq != 0)
            changes.erase(rec->ChangeSeq);
        rec->ChangeSeq = 0;
    }
    void ClearRecords() {
        changes.clear();
        records.clear();
    }

    TRecord* Current() const {
        return cursor >= 0 && cursor < int(view.size()) ? view[size_t(cursor)] : nullptr;
    }
};

// Orders two values of one field: nulls first, numbers by value, text by characters.
int CompareValues(const Variant& a, const Variant& b, bool caseInsensitive = false);
