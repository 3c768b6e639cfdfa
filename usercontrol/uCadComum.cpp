#include "uCadComum.h"
#include "uBuscaFuncao.h"
#include "uUserControl.h"
#include "ui/MessageBox.h"

namespace {
const QString kAtencao = QStringLiteral("ATENÇÃO");

void AcrescentarLinha(TClientDataSet& cds, const TFuncao& funcao) {
    cds.Append();
    cds.FieldByName(QStringLiteral("FUNCOD")).SetAsInteger(funcao.FunCod);
    cds.FieldByName(QStringLiteral("FUNNOME")).SetAsString(funcao.FunNome);
    cds.FieldByName(QStringLiteral("ModCod")).SetAsInteger(funcao.ModCod);
    cds.FieldByName(QStringLiteral("ModNome")).SetAsString(funcao.ModNome);
    cds.Post();
}
} // namespace

bool PermiteFuncao(TUserControl* uc, int Codigo, bool ComAviso) {
    if (uc->Permite(Codigo, true))
        return true;
    if (ComAviso)
        MessageBox(QStringLiteral("Função do sistema não permitida!\r\rAcesso negado!"), kAtencao,
                   MB_OK | MB_ICONEXCLAMATION);
    return false;
}

namespace PermissoesTela {

void Criar(TClientDataSet& cds) {
    cds.AddField(QStringLiteral("FUNCOD"), TFieldType::ftInteger);
    cds.AddField(QStringLiteral("FUNNOME"), TFieldType::ftString, 50);
    cds.AddField(QStringLiteral("ModCod"), TFieldType::ftInteger);
    cds.AddField(QStringLiteral("ModNome"), TFieldType::ftString, 50);
    cds.CreateDataSet();
}

void Carregar(TClientDataSet& cds, const QList<std::shared_ptr<TFuncao>>& funcoes) {
    cds.EmptyDataSet();
    for (const auto& funcao : funcoes)
        AcrescentarLinha(cds, *funcao);
}

QList<std::shared_ptr<TFuncao>> Ler(TClientDataSet& cds, TUserControl* uc) {
    QList<std::shared_ptr<TFuncao>> funcoes;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        auto funcao = std::make_shared<TFuncao>(uc);
        funcao->FunCod = cds.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
        funcao->FunNome = cds.FieldByName(QStringLiteral("FUNNOME")).AsString();
        funcao->ModCod = cds.FieldByName(QStringLiteral("ModCod")).AsInteger();
        funcao->ModNome = cds.FieldByName(QStringLiteral("ModNome")).AsString();
        funcoes << funcao;
    }
    return funcoes;
}

void Adicionar(TClientDataSet& cds, TUserControl* uc, QWidget* parent) {
    auto picker = TfrmBuscaFuncao::Create(uc);
    for (cds.First(); !cds.Eof(); cds.Next())
        picker->lFunJaTem << cds.FieldByName(QStringLiteral("FUNCOD")).AsInteger();
    picker->exec();
    for (int codigo : picker->lFunCod) {
        TFuncao funcao(uc);
        funcao.carregar(codigo);
        if (funcao.FunCod <= 0)
            continue;
        if (cds.Locate(QStringLiteral("FUNCOD"), Variant(funcao.FunCod))) {
            MessageBox(QStringLiteral("A função ") + funcao.FunNome +
                           QStringLiteral(" já se encontra na lista de funções permitidas!"),
                       kAtencao, MB_OK | MB_ICONINFORMATION, parent);
            return;
        }
        AcrescentarLinha(cds, funcao);
    }
}

void Remover(TClientDataSet& cds, QWidget* parent) {
    if (MessageBox(QStringLiteral("Tem certeza que deseja excluir a função ") +
                       cds.FieldByName(QStringLiteral("FUNNOME")).AsString(),
                   kAtencao, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, parent) == IDYES)
        cds.Delete();
}

} // namespace PermissoesTela
