-- The replicated business tables, the same at the headquarters and at every branch: a
-- customer master with its contacts, and their generators.

create table CLIENTE (
  CLICOD integer not null primary key,
  CLINOME varchar(60) not null,
  CLIFANTASIA varchar(40),
  CLILIMITE numeric(15,2),
  CLICADASTRO timestamp,
  CLINASCIMENTO date,
  CLIATIVO char(1) default 'S',
  CLIOBS blob sub_type text,
  VREG integer default 0
);

create table CLIENTE_CONTATO (
  CCOCOD integer not null primary key,
  CLICOD integer not null references CLIENTE (CLICOD),
  CCONOME varchar(40) not null,
  CCOFONE varchar(20),
  CCOVALOR numeric(15,4),
  VREG integer default 0
);

-- The branch apply sets each generator to the highest key after every row it writes: Firebird
-- reads Max from a descending index at once, where it would otherwise scan the whole table.
create descending index CLIENTE_CLICOD_DESC on CLIENTE (CLICOD);
create descending index CLIENTE_CONTATO_CCOCOD_DESC on CLIENTE_CONTATO (CCOCOD);

create generator GEN_CLIENTE;
create generator GEN_CLIENTE_CONTATO;
