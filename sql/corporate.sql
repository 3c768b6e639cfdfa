-- Corporate database (headquarters): the branch register and the replicated business tables
-- (the same customer master and contacts as the branches, plus the change counter VREG).

create table CADFILIAL (
  A1_ID integer not null,
  A1_COD integer,
  A1_CNPJ varchar(14),
  A1_IE varchar(20),
  A1_CNAE varchar(10),
  A1_RAZAO varchar(120),
  A1_END varchar(120),
  A1_ENDNR varchar(15),
  A1_ENDCOMPL varchar(25),
  A1_BAIRRO varchar(60),
  A1_IDCADCID integer,
  A1_UF varchar(2),
  A1_CEP varchar(8),
  A1_LINKURL varchar(120),
  A1_LINKUSER varchar(30),
  A1_LINKPASS varchar(30),
  A1_LINKPORT integer,
  A1_ERROS integer default 0 not null,
  A1_SYNC_HABILITADO char(1) default 'N' not null,
  constraint PK_CADFILIAL primary key (A1_ID)
);

input business.sql;

-- A row is queued while VREG > 0. Inserting a row or changing any column but VREG raises it;
-- the engine's own writes of VREG = 0 change nothing else and so leave it at 0.
set term ^ ;

create trigger CLIENTE_VREG for CLIENTE active before insert or update position 0 as
begin
  if (inserting) then
    new.VREG = coalesce(new.VREG, 0) + 1;
  else if (new.CLICOD is distinct from old.CLICOD
        or new.CLINOME is distinct from old.CLINOME
        or new.CLIFANTASIA is distinct from old.CLIFANTASIA
        or new.CLILIMITE is distinct from old.CLILIMITE
        or new.CLICADASTRO is distinct from old.CLICADASTRO
        or new.CLINASCIMENTO is distinct from old.CLINASCIMENTO
        or new.CLIATIVO is distinct from old.CLIATIVO
        or new.CLIOBS is distinct from old.CLIOBS) then
    new.VREG = coalesce(old.VREG, 0) + 1;
end^

create trigger CLIENTE_CONTATO_VREG for CLIENTE_CONTATO active before insert or update position 0 as
begin
  if (inserting) then
    new.VREG = coalesce(new.VREG, 0) + 1;
  else if (new.CCOCOD is distinct from old.CCOCOD
        or new.CLICOD is distinct from old.CLICOD
        or new.CCONOME is distinct from old.CCONOME
        or new.CCOFONE is distinct from old.CCOFONE
        or new.CCOVALOR is distinct from old.CCOVALOR) then
    new.VREG = coalesce(old.VREG, 0) + 1;
end^

-- Contacts travel inside their customer's record: a contact added, changed or removed queues
-- its customer again (both customers when it moves from one to another).
create trigger CLIENTE_CONTATO_MESTRE for CLIENTE_CONTATO active
after insert or update or delete position 0 as
begin
  if (deleting or (updating and new.CLICOD is distinct from old.CLICOD)) then
    update CLIENTE set VREG = coalesce(VREG, 0) + 1 where CLICOD = old.CLICOD;
  if (inserting or (updating and (new.CLICOD is distinct from old.CLICOD
        or new.CCOCOD is distinct from old.CCOCOD
        or new.CCONOME is distinct from old.CCONOME
        or new.CCOFONE is distinct from old.CCOFONE
        or new.CCOVALOR is distinct from old.CCOVALOR))) then
    update CLIENTE set VREG = coalesce(VREG, 0) + 1 where CLICOD = new.CLICOD;
end^

set term ; ^

-- The queue filling reads the rows with VREG > 0. An index on VREG keeps that read to the
-- changed rows, however many rows the table holds; without it every filling reads the whole
-- table. The system does not create it in the company's tables: each replicated table needs
-- one (see the README).
create index IX_CLIENTE_VREG on CLIENTE (VREG);
create index IX_CLIENTE_CONTATO_VREG on CLIENTE_CONTATO (VREG);
