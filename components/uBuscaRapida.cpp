/*
 * Builds each look-up statement by pasting the checked names, the quoted key and FiltroDefault
 * into the client dataset's CommandText, then opens it and reads the answer. CarregarValores is
 * the step that the key and list look-ups share, and it leaves the dataset open for its caller to
 * read. The count and first-row queries close the dataset through a scope guard on every way out.
 * showFormBusca publishes the running dialog through the global fBuscaRapidaForm and clears it on
 * exit.
 */
#include "uBuscaRapida.h"
#include "uBuscaRapidaForm.h"

TfBuscaRapidaForm* fBuscaRapidaForm = nullptr;

namespace {
// Closes the dataset on every way out of a block.
class TCloseOnExit {
public:
    explicit TCloseOnExit(TDataSet& ds) : ds_(ds) {}
    // A Close failure is swallowed because this runs during unwinding too, where a second
    // exception would end the program.
    ~TCloseOnExit() {
        try {
            ds_.Close();
        } catch (...) {
        }
    }
    TCloseOnExit(const TCloseOnExit&) = delete;
    TCloseOnExit& operator=(const TCloseOnExit&) = delete;

private:
    TDataSet& ds_;
};
} // namespace

TBuscaRapida::TBuscaRapida() = default;
TBuscaRapida::~TBuscaRapida() = default;

void TBuscaRapida::CheckName(const QString& name) {
    // Empty names pass here and reach the statement as they are.
    if (!name.isEmpty() && !IsPlainIdentifier(name))
        throw Exception(QStringLiteral("Nome inválido: ") + name);
}

TClientDataSet& TBuscaRapida::DataSet() const {
    if (!ClientDataSet)
        throw Exception(QStringLiteral("A busca rápida da tabela ") + NomeTabela +
                        QStringLiteral(" não tem ClientDataSet definido!"));
    return *ClientDataSet;
}

void TBuscaRapida::CarregarValores(const QString& pValor) {
    CheckName(NomeTabela);
    CheckName(CampoChave);
    CheckName(CampoLista);
    TClientDataSet& cds = DataSet();
    cds.SetIndexName(QString());
    cds.Close();
    // With the field definitions cleared, the dataset takes its fields from the new statement.
    cds.FieldDefs.Clear();

    // Only the key value is quoted; names go in as checked. For CampoChave COD and value 5 this
    // gives " A WHERE A.COD = '5'".
    const QString where =
        QStringLiteral(" A WHERE A.") + CampoChave + QStringLiteral(" = ") + QuotedStr(pValor);
    // When the two columns match, ignoring case, the column is selected once, and both values are
    // read from the same field.
    if (CampoChave.compare(CampoLista, Qt::CaseInsensitive) != 0)
        cds.CommandText = QStringLiteral("SELECT A.") + CampoChave + QStringLiteral(",  A.") +
                          CampoLista + QStringLiteral(" FROM ") + NomeTabela + where;
    else
        cds.CommandText = QStringLiteral("SELECT A.") + CampoChave + QStringLiteral(" FROM ") +
                          NomeTabela + where;
    // The filter follows the WHERE clause, so it must be empty or begin with "and".
    cds.CommandText +=
        QStringLiteral(" ") + FiltroDefault + QStringLiteral("  Order by ") + CampoLista;

    cds.Open();
    if (!cds.IsEmpty()) {
        ValorChave = cds.FieldByName(CampoChave).Value();
        ValorLista = cds.FieldByName(CampoLista).Value();
    } else {
        ValorChave = Variant();
        ValorLista = Variant();
    }
}

bool TBuscaRapida::ExisteValorChave(const QString& pValor) {
    // An empty key clears both values without running a query.
    if (pValor.isEmpty()) {
        Limpar();
        return false;
    }
    CarregarValores(pValor);
    // Read before Close, since CarregarValores leaves the dataset open.
    const bool existe = DataSet().RecordCount() > 0;
    DataSet().Close();
    return existe;
}

Variant TBuscaRapida::ExisteValorLista(const Variant& pValor) {
    // An empty value is not cut short here; it is looked up as ''.
    CarregarValores(pValor.ToString());
    const Variant lista = DataSet().FieldByName(CampoLista).Value();
    DataSet().Close();
    return lista;
}

int TBuscaRapida::QuantasOpcoesExistem() {
    TClientDataSet& cds = DataSet();
    cds.Close();
    // The guard is made after the first Close, so a failure in CheckName or Open still closes the
    // dataset.
    TCloseOnExit closer(cds);
    CheckName(NomeTabela);
    cds.CommandText = QStringLiteral("Select Count(1) as QTD FROM ") + NomeTabela +
                      QStringLiteral(" A WHERE 1=1 ");
    cds.CommandText += QStringLiteral(" ") + FiltroDefault;
    cds.Open();
    return cds.FieldByName(QStringLiteral("QTD")).AsInteger();
}

Variant TBuscaRapida::ValorChavePrimeiraOpcao() {
    TClientDataSet& cds = DataSet();
    cds.Close();
    TCloseOnExit closer(cds);
    CheckName(NomeTabela);
    CheckName(CampoChave);
    cds.CommandText = QStringLiteral("Select First 1 ") + CampoChave + QStringLiteral(" FROM ") +
                      NomeTabela + QStringLiteral(" A WHERE 1=1 ");
    cds.CommandText += QStringLiteral(" ") + FiltroDefault;
    cds.Open();
    return cds.FieldByName(CampoChave).Value();
}

void TBuscaRapida::Limpar() {
    ValorChave = Variant();
    ValorLista = Variant();
}

void TBuscaRapida::showFormBusca() {
    TClientDataSet& cds = DataSet();
    cds.SetIndexFieldNames(QString());
    cds.IndexDefs.Clear();

    std::unique_ptr<TfBuscaRapidaForm> form = TfBuscaRapidaForm::Create(*this, ColunasGrid());
    fBuscaRapidaForm = form.get();
    // Closing the dataset comes before the dialog is freed.
    struct TFormRelease {
        // This runs before the form is freed, so the global never outlives the dialog.
        ~TFormRelease() { fBuscaRapidaForm = nullptr; }
    } release;
    TCloseOnExit closer(cds);

    form->SetOuterSize(FormWidth, FormHeight);
    form->SetCharCase(CharCase);
    form->exec();
    // An empty choice leaves ValorChave and ValorLista as they were; otherwise the key is looked
    // up again to load both values.
    if (!form->wValorChaveEscolhido().IsEmpty())
        ExisteValorChave(form->wValorChaveEscolhido().ToString());
}
