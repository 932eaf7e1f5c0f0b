m4_divert(-1)
# Shared macros of the shop schema (PostgreSQL).
#
# Every source may run more than once (kxr2 compiles a new or changed source
# in two runs), so the macros create objects with IF NOT EXISTS or OR REPLACE.
# A macro's name must not occur in its own expansion, or m4 loops forever.

# KEY_COLUMN: the primary key every table starts with.
m4_define(`KEY_COLUMN', `id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY')

# AMOUNT: the type of money amounts.
m4_define(`AMOUNT', `numeric(12,2)')

# AUDIT_COLUMNS: when a row was created and last changed.
m4_define(`AUDIT_COLUMNS', `created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz')

# PLPGSQL_FUNCTION(name, parameters, result type, declarations, body)
m4_define(`PLPGSQL_FUNCTION', `CREATE OR REPLACE FUNCTION $1($2)
RETURNS $3
LANGUAGE plpgsql
AS $$
DECLARE
$4
BEGIN
$5
END;
$$;')

# TOUCH_TRIGGER(table): keeps the table's updated_at column current.
m4_define(`TOUCH_TRIGGER', `PLPGSQL_FUNCTION(touch_$1, `', trigger, `',
`  NEW.updated_at := now();
  RETURN NEW;')
CREATE OR REPLACE TRIGGER $1_touch
  BEFORE UPDATE ON $1
  FOR EACH ROW EXECUTE FUNCTION touch_$1();')

# DEBUG_NOTICE(text, value): a notice in debug builds (kxr2 /debug), nothing
# otherwise. The text is dollar-quoted: an apostrophe would end m4's quotes.
m4_define(`DEBUG_NOTICE', `m4_ifdef(`KXR_DEBUG', `RAISE NOTICE $m$$1$m$, $2;')')
m4_divert(0)m4_dnl
