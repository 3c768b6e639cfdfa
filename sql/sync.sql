-- Sync database (headquarters): the send queue with its error rows, connection errors, the
-- key counter and the replication dictionary.

create table ENVIO (
  ENVCOD integer not null,
  FILCOD integer not null,
  ENVTABELA varchar(50) not null,
  ENVVLCHAVE varchar(50) not null,
  ENVBLOQ char(1) not null,
  ENVOK char(1) not null,
  ENVDATA date,
  ENVHORA time,
  constraint PK_ENVIO primary key (ENVCOD)
);
create index IX_ENVIO_FILIAL on ENVIO (FILCOD, ENVTABELA, ENVVLCHAVE);

-- A branch's lease: the one sender (engine or monitor) that exchanges records with the branch
-- now, its number (from GEN_CONCESSAO_FILIAL, never reused), when it last renewed it, by the
-- database server's clock, and the seconds after which its holder counts it lapsed without a
-- renewal. A released lease is deleted. The senders create them in a database made without them.
create table CONCESSAO_FILIAL (
  FILCOD integer not null,
  CONNUMERO bigint not null,
  CONRENOVADA timestamp not null,
  CONSEGUNDOS integer,
  constraint PK_CONCESSAO_FILIAL primary key (FILCOD)
);
create sequence GEN_CONCESSAO_FILIAL;

create table LOGERROS (
  LOGCOD integer not null,
  LOGDATA date not null,
  LOGHORA time not null,
  LOGMSG blob sub_type text not null,
  ENVCOD integer not null,
  constraint PK_LOGERROS primary key (LOGCOD)
);
create index IX_LOGERROS_ENVCOD on LOGERROS (ENVCOD);

-- CONERRO_MSG holds UTF-8 text in a binary blob.
create table CONEXAOERROS (
  CONERRO_ID integer not null,
  FILCOD integer not null,
  CONERRO_MSG blob sub_type binary not null,
  CONERRO_DATA date not null,
  CONERRO_HORA time not null,
  constraint PK_CONEXAOERROS primary key (CONERRO_ID)
);

-- Defined as the user control defines it; CONVALOR is the last key handed out for the pair.
-- The user control's default rows hold user and profile code 1, so their counters start at 1.
create table CONTROLE (
  CONTABELA varchar(30) not null,
  CONCAMPO varchar(30) not null,
  CONVALOR bigint not null,
  CONMAXVALOR bigint default 0 not null,
  constraint PK_CONTROLE primary key (CONTABELA, CONCAMPO)
);
insert into CONTROLE (CONTABELA, CONCAMPO, CONVALOR, CONMAXVALOR) values ('UCUSUARIO', 'USUCOD', 1, 0);
insert into CONTROLE (CONTABELA, CONCAMPO, CONVALOR, CONMAXVALOR) values ('UCPERFIL', 'PERCOD', 1, 0);

-- KEYFIELD and PK_FIELDNAME are compared by the branch after upper-casing: store them upper case.
create table DICIONARIO (
  TABLENAME varchar(50) not null,
  KEYFIELD varchar(50) not null,
  GENERATORNAME varchar(50),
  SEQ integer not null,
  ATIVO char(1) not null,
  UNIFICAR varchar(50) not null,
  constraint PK_DICIONARIO primary key (TABLENAME)
);

create table DICIONARIO_TABELAS_FILHAS (
  TABLENAME_MAE varchar(50) not null,
  TABLENAME_FILHA varchar(50) not null,
  FIELDNAME_FK_FILHA_MAE varchar(30) not null,
  PK_FIELDNAME varchar(30) not null,
  GENERATOR varchar(50),
  constraint PK_DICIONARIO_TABELAS_FILHAS primary key (TABLENAME_MAE, TABLENAME_FILHA)
);

create table EXCEPTIONFIELD (
  EXTABLE varchar(50) not null,
  EXFIELD varchar(50) not null,
  constraint PK_EXCEPTIONFIELD primary key (EXTABLE, EXFIELD)
);
