#include "uUserControl.h"

TUserControl::TUserControl() = default;
TUserControl::~TUserControl() = default;
void TUserControl::iniciatrans() {}
void TUserControl::CommitTrans() {}
void TUserControl::RoolbackTrans() {}
QString TUserControl::SubstituirCaracteres(const QString& S, const QString&, const QString&) {
    return S;
}
QString TUserControl::EvitaSQLInject(const QString& p) {
    return p;
}
void TUserControl::ExisteTabelas() {}
bool TUserControl::ShowFormlogin() {
    return false;
}
bool TUserControl::Logar(const QString&, const QString&, bool) {
    return false;
}
void TUserControl::ShowCadUsuario() {}
void TUserControl::ShowCadPerfil() {}
QString TUserControl::criptografa(const QString& s) const {
    return s;
}
QString TUserControl::descriptografa(const QString& s) const {
    return s;
}
bool TUserControl::Permite(int, bool) {
    return false;
}
void TUserControl::AbrirConsulta(const QString&) {}
void TUserControl::ExecutarSQL(const QString&) {}
int TUserControl::ProximoCodigo(const QString&, const QString&) {
    return 0;
}
