-- Sample branch database: the replicated business tables and the operator table the branch
-- login checks.

input business.sql;

create table CADUSU (
  USUCOD integer not null primary key,
  USUOPID varchar(20) not null,
  USUSENHA varchar(30),
  USUNOME varchar(60)
);
