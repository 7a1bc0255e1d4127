-- The shared ban list of a team of administrators. Run once by the store's owner; every administrator logs in with
-- a role of their own that holds nabrix_admin.

-- Every write takes the next number of this sequence: the store alone says which state is newer.
CREATE SEQUENCE ban_version;

CREATE TABLE ban (
    id uuid PRIMARY KEY,
    version bigint NOT NULL,
    -- The writing transaction, so a pull can pick up rows whose transaction was still open at the previous pull.
    written_xid xid8 NOT NULL,
    nickname text NOT NULL DEFAULT '',
    address text NOT NULL DEFAULT '',
    steam_id text NOT NULL DEFAULT '',
    match text NOT NULL DEFAULT '',
    starts_at timestamptz,
    minutes bigint NOT NULL DEFAULT 0,
    ends_at timestamptz,
    reasons integer NOT NULL DEFAULT 0 CHECK (reasons BETWEEN 0 AND 127),
    comment text NOT NULL DEFAULT '',
    -- An unban is this flag: no administrator can erase a row.
    deleted boolean NOT NULL DEFAULT false,
    changed_by text NOT NULL,
    changed_at timestamptz NOT NULL
);
CREATE INDEX ban_written_xid ON ban (written_xid);

-- Append-only: who changed which ban, when, from what to what.
CREATE TABLE ban_event (
    seq bigserial PRIMARY KEY,
    ban uuid NOT NULL,
    actor text NOT NULL,
    at timestamptz NOT NULL DEFAULT now(),
    before jsonb,
    after jsonb NOT NULL
);

-- The store stamps each write itself, so neither a client's clock nor a client's claim of who it is counts.
CREATE FUNCTION ban_stamp() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    IF TG_OP = 'UPDATE' AND NEW.id <> OLD.id THEN
        RAISE EXCEPTION 'a ban keeps its id';
    END IF;
    NEW.version := nextval('public.ban_version');
    NEW.written_xid := pg_current_xact_id();
    NEW.changed_by := session_user;
    NEW.changed_at := now();
    RETURN NEW;
END $$;

CREATE FUNCTION ban_log() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
    INSERT INTO public.ban_event (ban, actor, before, after)
        VALUES (NEW.id, session_user, CASE WHEN TG_OP = 'UPDATE' THEN to_jsonb(OLD) END, to_jsonb(NEW));
    PERFORM pg_notify('ban_changed', NEW.version::text);
    RETURN NULL;
END $$;

CREATE FUNCTION ban_refuse() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION '% on % is refused: the store keeps every ban and every event', TG_OP, TG_TABLE_NAME;
END $$;

CREATE TRIGGER ban_stamp BEFORE INSERT OR UPDATE ON ban FOR EACH ROW EXECUTE FUNCTION ban_stamp();
CREATE TRIGGER ban_log AFTER INSERT OR UPDATE ON ban FOR EACH ROW EXECUTE FUNCTION ban_log();
-- Even the owner cannot erase history by accident; doing it on purpose takes dropping these triggers.
CREATE TRIGGER ban_keep BEFORE DELETE ON ban FOR EACH ROW EXECUTE FUNCTION ban_refuse();
CREATE TRIGGER ban_keep_all BEFORE TRUNCATE ON ban FOR EACH STATEMENT EXECUTE FUNCTION ban_refuse();
CREATE TRIGGER ban_event_keep BEFORE UPDATE OR DELETE ON ban_event FOR EACH ROW EXECUTE FUNCTION ban_refuse();
CREATE TRIGGER ban_event_keep_all BEFORE TRUNCATE ON ban_event FOR EACH STATEMENT EXECUTE FUNCTION ban_refuse();

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'nabrix_admin') THEN
        CREATE ROLE nabrix_admin NOLOGIN;
    END IF;
END $$;

REVOKE ALL ON ban, ban_event FROM PUBLIC;
REVOKE ALL ON SEQUENCE ban_version, ban_event_seq_seq FROM PUBLIC;
-- Read everything, add bans, change a ban's fields; never its id, version or stamps, never DELETE or TRUNCATE.
GRANT SELECT ON ban, ban_event TO nabrix_admin;
GRANT INSERT (id, nickname, address, steam_id, match, starts_at, minutes, ends_at, reasons, comment, deleted)
    ON ban TO nabrix_admin;
GRANT UPDATE (nickname, address, steam_id, match, starts_at, minutes, ends_at, reasons, comment, deleted)
    ON ban TO nabrix_admin;

-- One login role per administrator. The name is quoted by the server, so it never forms SQL on the client.
CREATE FUNCTION nabrix_add_admin(name text, password text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = name) THEN
        EXECUTE format('CREATE ROLE %I LOGIN', name);
    END IF;
    IF password IS NOT NULL THEN
        EXECUTE format('ALTER ROLE %I PASSWORD %L', name, password);
    END IF;
    IF NOT pg_has_role(name, 'nabrix_admin', 'MEMBER') THEN
        EXECUTE format('GRANT nabrix_admin TO %I', name);
    END IF;
END $$;
REVOKE EXECUTE ON FUNCTION nabrix_add_admin(text, text) FROM PUBLIC;

CREATE TABLE nabrix_schema (version integer NOT NULL);
REVOKE ALL ON nabrix_schema FROM PUBLIC;
GRANT SELECT ON nabrix_schema TO nabrix_admin;
INSERT INTO nabrix_schema VALUES (1);
