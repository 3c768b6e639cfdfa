#include "PortugueseMessages.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

namespace {
struct TTraducao {
    QRegularExpression ingles; // captures %1, %2, ... as \1, \2, ...
    QString portugues;
};

// The platform's messages that can reach an operator, with their Portuguese forms.
const QList<TTraducao>& traducoes() {
    static const QList<TTraducao> lista = [] {
        const std::pair<const char*, const char*> pares[] = {
            {R"(Value of (\d+) characters is too long for field '([^']*)' \(at most (\d+)\))",
             R"(Valor de \1 caracteres é longo demais para o campo '\2' (no máximo \3))"},
            {R"(Cannot perform this operation on a closed dataset)",
             R"(Operação impossível com o conjunto de dados fechado)"},
            {R"(Field '([^']*)' not found)", R"(Campo '\1' não encontrado)"},
            {R"(Field '([^']*)' must have a value)", R"(O campo '\1' precisa de um valor)"},
            {R"(Field '([^']*)' cannot be modified)", R"(O campo '\1' não pode ser alterado)"},
            {R"(Dataset not in edit or insert mode)",
             R"(O conjunto de dados não está em edição nem em inclusão)"},
            {R"(Cannot modify a read-only dataset)",
             R"(Não é possível alterar um conjunto de dados somente leitura)"},
            {R"(Cannot edit: the dataset is empty)",
             R"(Não é possível editar: o conjunto de dados está vazio)"},
            {R"(Cannot delete: the dataset is empty)",
             R"(Não é possível excluir: o conjunto de dados está vazio)"},
            {R"(Record not found or changed by another user)",
             R"(Registro não encontrado ou alterado por outro usuário)"},
            {R"(Record not found)", R"(Registro não encontrado)"},
            {R"(The change hit (\d+) rows instead of one)",
             R"(A alteração atingiu \1 registros em vez de um)"},
            {R"(Could not convert '([^']*)' to (\w+))",
             R"(Não foi possível converter '\1' para \2)"},
            {R"(Missing data provider or data packet)",
             R"(Falta o provedor de dados ou o pacote de dados)"},
            {R"(Missing data provider)", R"(Falta o provedor de dados)"},
            {R"(The master dataset is not open)", R"(O conjunto de dados mestre não está aberto)"},
            {R"(The source dataset is not open)",
             R"(O conjunto de dados de origem não está aberto)"},
            {R"(Cannot connect to the server at ([^:]*:\d+): )",
             R"(Não foi possível conectar ao servidor em \1: )"},
            {R"(Connection to the server at ([^:]*:\d+) closed: )",
             R"(A conexão com o servidor em \1 foi fechada: )"},
            {R"(The connection to the server is not open)",
             R"(A conexão com o servidor não está aberta)"},
            {R"(The server is busy: its limit of (\d+) connections is reached)",
             R"(O servidor está ocupado: o limite de \1 conexões foi atingido)"},
            {R"(Login refused)", R"(Login recusado)"},
            {R"(Transaction is not active)", R"(A transação não está ativa)"},
        };
        QList<TTraducao> l;
        for (const auto& [ingles, portugues] : pares)
            l.append({QRegularExpression(QString::fromUtf8(ingles)), QString::fromUtf8(portugues)});
        return l;
    }();
    return lista;
}
} // namespace

QString PortugueseMessage(const QString& text) {
    QString resultado = text;
    for (const TTraducao& t : traducoes()) {
        if (!resultado.contains(t.ingles))
            continue;
        resultado.replace(t.ingles, t.portugues);
    }
    return resultado;
}

bool InstallPortugueseTranslations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_pt_BR"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
