/* The installation database: every table, generator and stored procedure
   the billboard calls. Loaded into a fresh database (UTF8, dialect 3) by
   scripts/firebird and by the test helper; db/README.md says what each
   object does. Every value the program sends is bound as a parameter. */

/* ---------------------------------------------------------------- sequences */
CREATE SEQUENCE GEN_LOG_ID;
CREATE SEQUENCE GEN_CMD_ID;
CREATE SEQUENCE GEN_GAME_ID;

/* ------------------------------------------------------------- parameters */
CREATE TABLE CONFIGURATION (
    CLIENT_IP          VARCHAR(64) NOT NULL,
    ATTR_NAME          VARCHAR(40) NOT NULL,
    ATTR_STRING_VALUE  VARCHAR(2048),
    ATTR_NUM_VALUE     INTEGER,
    ATTR_CAPTION       VARCHAR(256),
    ATTR_DESCRIPTION   VARCHAR(1024),
    LAST_CHANGED_BY    VARCHAR(64),
    LAST_CHANGE        TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT PK_CONFIGURATION PRIMARY KEY (CLIENT_IP, ATTR_NAME)
);

CREATE TABLE CONFIGURATION_RESTRICTIONS (
    ATTR_NAME          VARCHAR(40) NOT NULL,
    JURISDICTION_NAME  VARCHAR(40),
    RESTRICTION        BIGINT,
    ATTR_VALUE_LIMITS  VARCHAR(512)
);
CREATE INDEX IX_CONF_RESTR_NAME ON CONFIGURATION_RESTRICTIONS (ATTR_NAME);

/* -------------------------------------------------------------------- log */
CREATE TABLE LOG (
    LOG_ID       BIGINT NOT NULL PRIMARY KEY,
    LOG_TIME     TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    LOG_MESSAGE  VARCHAR(4000),
    CLIENT_IP    VARCHAR(64),
    GAME_ID      BIGINT,
    LOG_TYPE_ID  BIGINT
);
CREATE INDEX IX_LOG_CLIENT_GAME ON LOG (CLIENT_IP, GAME_ID);

/* -------------------------------------------------------------- languages */
CREATE TABLE LANGUAGES (
    LANG_ID       INTEGER NOT NULL PRIMARY KEY,
    LANG_CAPTION  VARCHAR(64),
    VISIBLE       SMALLINT DEFAULT 1
);

/* Several rows per key are allowed: the program keeps the last one read. */
CREATE TABLE LANG_MESSAGES (
    LANG_MSG_ID      INTEGER NOT NULL,
    LANG_MSG_SUB_ID  INTEGER DEFAULT 0 NOT NULL,
    LANG_ID          INTEGER NOT NULL,
    LANG_MESSAGE     VARCHAR(2048)
);
CREATE INDEX IX_LANG_MESSAGES_LANG ON LANG_MESSAGES (LANG_ID);

/* -------------------------------------------------------------- instances */
/* No key on INSTANCE_ID alone: the readers allow several rows per ID. */
CREATE TABLE INSTANCES (
    INSTANCE_ID                     VARCHAR(64) NOT NULL,
    INSTANCE_TYPE                   VARCHAR(32) NOT NULL,
    INSTANCE_TYPE_NUMBER            INTEGER NOT NULL,
    INSTANCE_STATUS                 VARCHAR(16) DEFAULT 'OFFLINE',
    INSTANCE_MAC_ADDRESS            VARCHAR(32) DEFAULT '' NOT NULL,
    INSTANCE_PHYSICAL_IP            VARCHAR(64),
    INSTANCE_LISTEN_PORT            INTEGER,
    INSTANCE_SSH_PORT               INTEGER,
    INSTANCE_SCP_FOLDER             VARCHAR(256),
    INSTANCE_VIDEO_URL              VARCHAR(512),
    INSTANCE_AUDIO_URL              VARCHAR(512),
    INSTANCE_SUPPORTED_FEATURES     VARCHAR(512),
    INSTANCE_LAST_UPDATE_TIMESTAMP  TIMESTAMP
);
CREATE INDEX IX_INSTANCES_ID ON INSTANCES (INSTANCE_ID);
/* One number space for all types. */
CREATE UNIQUE INDEX UX_INSTANCES_NUMBER ON INSTANCES (INSTANCE_TYPE_NUMBER);
/* One row per machine and type: a machine is known by its MAC address, so
   two registrations of it at once cannot both add a row. Rows without a MAC
   address (placeholders) are not keyed. The type's length keeps the key of
   every type and address apart. */
CREATE UNIQUE INDEX UX_INSTANCES_MACHINE ON INSTANCES COMPUTED BY
    (IIF(INSTANCE_MAC_ADDRESS = '', NULL,
         CHAR_LENGTH(INSTANCE_TYPE) || ':' || INSTANCE_TYPE || INSTANCE_MAC_ADDRESS));

/* --------------------------------------------------------- command queue */
CREATE TABLE COMMAND_QUEUE (
    CMD_ID             BIGINT NOT NULL PRIMARY KEY,
    CMD_FROM           VARCHAR(64),
    CMD_FOR            VARCHAR(64),
    CMD_NAME           VARCHAR(64),
    CMD_EXECUTE_COUNT  INTEGER DEFAULT 0 NOT NULL,
    CMD_PARAM1         BIGINT,
    CMD_PARAM2         VARCHAR(2048),
    CMD_PARAM3         VARCHAR(2048),
    CMD_CREATED        TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CMD_EXPIRES        TIMESTAMP
);
CREATE INDEX IX_COMMAND_QUEUE_FOR ON COMMAND_QUEUE (CMD_FOR);

/* ------------------------------------------------ money and counters */
CREATE TABLE CREDIT_TRANSFERS (
    CREDIT_VALUE  BIGINT,
    FROM_IP       VARCHAR(64),
    TO_IP         VARCHAR(64),
    GAME_ID       BIGINT,
    TIME_STAMP    TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    IS_CACHABLE   SMALLINT DEFAULT 0
);

CREATE TABLE DIGITAL_COUNTERS (
    CLIENT_IP      VARCHAR(64) NOT NULL,
    COUNTER_INDEX  INTEGER NOT NULL,
    COUNTER_VALUE  BIGINT DEFAULT 0,
    COUNTING_FROM  TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT PK_DIGITAL_COUNTERS PRIMARY KEY (CLIENT_IP, COUNTER_INDEX)
);

/* --------------------------------------------------------------- jackpots */
CREATE TABLE JACKPOT_PHASE_DATA (
    JACKPOT_ID       VARCHAR(64) NOT NULL,
    POT_VALUE_MONEY  NUMERIC(18,2),
    STATUS           VARCHAR(32),
    LAST_UPDATE      TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    DESCRIPTION      VARCHAR(1024)
);

CREATE TABLE JACKPOT_CLIENTS (
    JACKPOT_ID  VARCHAR(64) NOT NULL,
    CLIENT_IP   VARCHAR(64) NOT NULL,
    STATUS      VARCHAR(32)
);

/* -------------------------------------------------------- results history */
/* One row per game of a wheel (RNG_ID: the wheel's instance ID). Game IDs
   stay below 2^31 (the program reads them as int); 37 stands for "00". */
CREATE TABLE GAMES (
    GAME_ID     BIGINT NOT NULL PRIMARY KEY,
    RNG_ID      VARCHAR(64) NOT NULL,
    GAME_STEP   SMALLINT DEFAULT 0,
    WIN_NUMBER  SMALLINT,
    OPENED      TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CLOSED      TIMESTAMP,
    CONSTRAINT CK_GAMES_ID CHECK (GAME_ID > 0 AND GAME_ID < 2147483648),
    CONSTRAINT CK_GAMES_WIN_NUMBER CHECK (WIN_NUMBER IS NULL OR WIN_NUMBER BETWEEN 0 AND 37)
);
CREATE DESCENDING INDEX GAMES_RNG_DESC ON GAMES (RNG_ID, GAME_ID);

SET TERM ^ ;

/* The current time; the installation's machines keep their clocks in UTC.
   'NOW' is the moment of the call, not of the transaction's start. */
CREATE FUNCTION GETEXACTTIMESTAMPUTC RETURNS TIMESTAMP
AS
BEGIN
    RETURN CAST('NOW' AS TIMESTAMP);
END^

/* The group domain of an address: the text before its first "_", or NULL
   when it has none. */
CREATE FUNCTION GROUP_OF (ADDR VARCHAR(64)) RETURNS VARCHAR(64)
AS
BEGIN
    IF (POSITION('_' IN ADDR) > 1) THEN
        RETURN SUBSTRING(ADDR FROM 1 FOR POSITION('_' IN ADDR) - 1);
    RETURN NULL;
END^

/* Restriction bits and limits of a parameter: the "DEFAULT" (or NULL)
   jurisdiction's row. */
CREATE PROCEDURE PARAM_RESTRICTIONS (NAME VARCHAR(40))
RETURNS (RES_RESTRICTION BIGINT, RES_VALUE_LIMITS VARCHAR(512))
AS
BEGIN
    RES_RESTRICTION = 0;
    RES_VALUE_LIMITS = NULL;
    SELECT FIRST 1 COALESCE(RESTRICTION, 0), ATTR_VALUE_LIMITS
      FROM CONFIGURATION_RESTRICTIONS
     WHERE ATTR_NAME = :NAME AND (JURISDICTION_NAME IS NULL OR JURISDICTION_NAME = 'DEFAULT')
      INTO :RES_RESTRICTION, :RES_VALUE_LIMITS;
    SUSPEND;
END^

/* Always exactly one row: the own row (RESULT 0), else the group's row
   (1, only for an address with a "_"), else the "GLOBAL" row (2, unless the
   address is "GLOBAL" itself), else RESULT -1 with NULL values. LANG_ID is
   accepted and not used. */
CREATE PROCEDURE GET_PARAM (CLIENT VARCHAR(64), NAME VARCHAR(40), LANG_ID BIGINT)
RETURNS (
    RES_NUM_VALUE          INTEGER,
    RES_STR_VALUE          VARCHAR(2048),
    RES_PARAM_CAPTION      VARCHAR(256),
    RES_PARAM_DESCRIPTION  VARCHAR(1024),
    RES_RESTRICTION        BIGINT,
    RES_VALUE_LIMITS       VARCHAR(512),
    RESULT                 INTEGER)
AS
DECLARE VARIABLE ADDR VARCHAR(64);
DECLARE VARIABLE STEP INTEGER = 0;
BEGIN
    RESULT = -1;
    WHILE (STEP < 3 AND RESULT = -1) DO
    BEGIN
        ADDR = CASE STEP WHEN 0 THEN CLIENT
                         WHEN 1 THEN GROUP_OF(CLIENT)
                         ELSE IIF(CLIENT = 'GLOBAL', NULL, 'GLOBAL') END;
        IF (ADDR IS NOT NULL AND EXISTS (SELECT 1 FROM CONFIGURATION WHERE CLIENT_IP = :ADDR AND ATTR_NAME = :NAME)) THEN
        BEGIN
            SELECT ATTR_NUM_VALUE, ATTR_STRING_VALUE, ATTR_CAPTION, ATTR_DESCRIPTION
              FROM CONFIGURATION WHERE CLIENT_IP = :ADDR AND ATTR_NAME = :NAME
              INTO :RES_NUM_VALUE, :RES_STR_VALUE, :RES_PARAM_CAPTION, :RES_PARAM_DESCRIPTION;
            SELECT RES_RESTRICTION, RES_VALUE_LIMITS FROM PARAM_RESTRICTIONS(:NAME)
              INTO :RES_RESTRICTION, :RES_VALUE_LIMITS;
            RESULT = STEP;
        END
        STEP = STEP + 1;
    END
    SUSPEND;
END^

/* Stores a value at one address (insert or update) and returns, in this
   column order, the result (0 updated, 1 inserted), the value as stored, the
   restriction bits and the limits. CHANGED_BY "NOCHANGELOG" marks a quiet
   store. Every store queues "REFRESH_PARAMETER" ("NEW_PARAMETER" for a new
   row) for the address, from the changer, and posts NEW_CMD_<address>.
   NUM_VALUE is stored when STR_VALUE is NULL; LANG_ID is not used. */
CREATE PROCEDURE SET_PARAM (
    CLIENT       VARCHAR(64),
    CHANGED_BY   VARCHAR(64),
    NAME         VARCHAR(40),
    CAPTION      VARCHAR(256),
    DESCRIPTION  VARCHAR(1024),
    LANG_ID      BIGINT,
    NUM_VALUE    BIGINT,
    STR_VALUE    VARCHAR(2048))
RETURNS (
    RES_RESULT        INTEGER,
    RES_VALUE         VARCHAR(2048),
    RES_RESTRICTION   BIGINT,
    RES_VALUE_LIMITS  VARCHAR(512))
AS
DECLARE VARIABLE CMD VARCHAR(64);
BEGIN
    IF (CLIENT IS NULL OR NAME IS NULL OR NAME = '') THEN
    BEGIN
        RES_RESULT = -1;
        SUSPEND;
        EXIT;
    END
    IF (STR_VALUE IS NULL AND NUM_VALUE IS NOT NULL) THEN
        STR_VALUE = CAST(NUM_VALUE AS VARCHAR(20));
    /* The update is the existence check: a row deleted meanwhile is
       inserted again, a row inserted meanwhile makes the insert fail on the
       key (-803) and the call stores nothing; made again in a new
       transaction, it updates that row. */
    UPDATE CONFIGURATION
       SET ATTR_STRING_VALUE = :STR_VALUE,
           ATTR_NUM_VALUE = NULL,
           ATTR_CAPTION = COALESCE(:CAPTION, ATTR_CAPTION),
           ATTR_DESCRIPTION = COALESCE(:DESCRIPTION, ATTR_DESCRIPTION),
           LAST_CHANGED_BY = :CHANGED_BY,
           LAST_CHANGE = CURRENT_TIMESTAMP
     WHERE CLIENT_IP = :CLIENT AND ATTR_NAME = :NAME;
    IF (ROW_COUNT > 0) THEN
        RES_RESULT = 0;
    ELSE
    BEGIN
        INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, ATTR_CAPTION, ATTR_DESCRIPTION,
                                   LAST_CHANGED_BY)
        VALUES (:CLIENT, :NAME, :STR_VALUE, :CAPTION, :DESCRIPTION, :CHANGED_BY);
        RES_RESULT = 1;
    END
    IF (RES_RESULT = 1) THEN
        CMD = 'NEW_PARAMETER';
    ELSE
        CMD = 'REFRESH_PARAMETER';
    INSERT INTO COMMAND_QUEUE (CMD_ID, CMD_FROM, CMD_FOR, CMD_NAME, CMD_PARAM2)
    VALUES (NEXT VALUE FOR GEN_CMD_ID, :CHANGED_BY, :CLIENT, :CMD, :NAME);
    POST_EVENT 'NEW_CMD_' || CLIENT;
    RES_VALUE = STR_VALUE;
    SELECT RES_RESTRICTION, RES_VALUE_LIMITS FROM PARAM_RESTRICTIONS(:NAME)
      INTO :RES_RESTRICTION, :RES_VALUE_LIMITS;
    SUSPEND;
END^

/* One log row. */
CREATE PROCEDURE WRITE_LOG (CLIENT VARCHAR(64), GAME_ID BIGINT, LOG_TYPE_ID BIGINT, MESSAGE VARCHAR(4000))
AS
BEGIN
    INSERT INTO LOG (LOG_ID, LOG_TIME, LOG_MESSAGE, CLIENT_IP, GAME_ID, LOG_TYPE_ID)
    VALUES (NEXT VALUE FOR GEN_LOG_ID, CAST('NOW' AS TIMESTAMP), :MESSAGE, :CLIENT, :GAME_ID, :LOG_TYPE_ID);
END^

/* One log row its writer held HELD_MS before it could write it (said before
   the writer had its instance ID): its time is that much before now, on the
   server's clock as every row's is. WRITE_LOG stays as it is; the writer
   uses this one only where the database has it. */
CREATE PROCEDURE WRITE_LOG_HELD (CLIENT VARCHAR(64), GAME_ID BIGINT, LOG_TYPE_ID BIGINT, MESSAGE VARCHAR(4000),
                                 HELD_MS BIGINT)
AS
BEGIN
    INSERT INTO LOG (LOG_ID, LOG_TIME, LOG_MESSAGE, CLIENT_IP, GAME_ID, LOG_TYPE_ID)
    VALUES (NEXT VALUE FOR GEN_LOG_ID, DATEADD(-COALESCE(:HELD_MS, 0) MILLISECOND TO CAST('NOW' AS TIMESTAMP)),
            :MESSAGE, :CLIENT, :GAME_ID, :LOG_TYPE_ID);
END^

/* The commands newer than LAST_ID for the client, its group and "GLOBAL",
   oldest first, that have not expired. The execution count is returned as it
   was. Once the reader has read them all, the commands addressed to the
   client itself count one execution more, and the newest id returned is
   kept as the client's own parameter LAST_DB_COMMAND, where the client starts
   its next run: group and global commands are not run again after a restart.
   Only rows of the client itself are written, so clients of one group never
   conflict. */
CREATE PROCEDURE CMD_GET_ALL (CLIENT VARCHAR(64), LAST_ID BIGINT)
RETURNS (
    RES_CMD_ID             BIGINT,
    RES_CMD_FROM           VARCHAR(64),
    RES_CMD_FOR            VARCHAR(64),
    RES_CMD_NAME           VARCHAR(64),
    RES_CMD_EXECUTE_COUNT  INTEGER,
    RES_CMD_PARAM1         BIGINT,
    RES_CMD_PARAM2         VARCHAR(2048),
    RES_CMD_PARAM3         VARCHAR(2048))
AS
DECLARE VARIABLE GRP VARCHAR(64);
DECLARE VARIABLE NEWEST BIGINT;
BEGIN
    GRP = GROUP_OF(CLIENT);
    LAST_ID = COALESCE(LAST_ID, -1);
    NEWEST = LAST_ID;
    FOR SELECT CMD_ID, CMD_FROM, CMD_FOR, CMD_NAME, CMD_EXECUTE_COUNT, CMD_PARAM1, CMD_PARAM2, CMD_PARAM3
          FROM COMMAND_QUEUE
         WHERE CMD_ID > :LAST_ID
           AND (CMD_FOR = :CLIENT OR CMD_FOR = :GRP OR CMD_FOR = 'GLOBAL')
           AND (CMD_EXPIRES IS NULL OR CMD_EXPIRES > CURRENT_TIMESTAMP)
         ORDER BY CMD_ID
          INTO :RES_CMD_ID, :RES_CMD_FROM, :RES_CMD_FOR, :RES_CMD_NAME, :RES_CMD_EXECUTE_COUNT,
               :RES_CMD_PARAM1, :RES_CMD_PARAM2, :RES_CMD_PARAM3
    DO
    BEGIN
        NEWEST = RES_CMD_ID;
        SUSPEND;
    END
    IF (NEWEST > LAST_ID AND CLIENT IS NOT NULL AND CLIENT <> '') THEN
    BEGIN
        UPDATE COMMAND_QUEUE SET CMD_EXECUTE_COUNT = CMD_EXECUTE_COUNT + 1
         WHERE CMD_ID > :LAST_ID AND CMD_ID <= :NEWEST AND CMD_FOR = :CLIENT;
        UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, ATTR_NUM_VALUE,
                                             LAST_CHANGED_BY, LAST_CHANGE)
        VALUES (:CLIENT, 'LAST_DB_COMMAND', CAST(:NEWEST AS VARCHAR(20)), NULL, 'NOCHANGELOG', CURRENT_TIMESTAMP)
        MATCHING (CLIENT_IP, ATTR_NAME);
    END
END^

/* Queues one command and posts NEW_CMD_<recipient>. EXPIRE_SECONDS NULL:
   never expires. The eighth input is accepted and not used. RES_RESULT 0
   queued, -1 refused (no recipient or no command name). */
CREATE PROCEDURE CMD_NEW_2 (
    CMD_FROM        VARCHAR(64),
    CMD_FOR         VARCHAR(64),
    CMD_NAME        VARCHAR(64),
    INT_PARAM       BIGINT,
    STR_PARAM1      VARCHAR(2048),
    STR_PARAM2      VARCHAR(2048),
    EXPIRE_SECONDS  INTEGER,
    RESERVED        BIGINT)
RETURNS (RES_RESULT INTEGER, RES_CMD_ID BIGINT)
AS
BEGIN
    IF (CMD_FOR IS NULL OR CMD_FOR = '' OR CMD_NAME IS NULL OR CMD_NAME = '') THEN
    BEGIN
        RES_RESULT = -1;
        SUSPEND;
        EXIT;
    END
    RES_CMD_ID = NEXT VALUE FOR GEN_CMD_ID;
    INSERT INTO COMMAND_QUEUE (CMD_ID, CMD_FROM, CMD_FOR, CMD_NAME, CMD_PARAM1, CMD_PARAM2, CMD_PARAM3, CMD_EXPIRES)
    VALUES (:RES_CMD_ID, :CMD_FROM, :CMD_FOR, :CMD_NAME, :INT_PARAM, :STR_PARAM1, :STR_PARAM2,
            IIF(:EXPIRE_SECONDS IS NULL, NULL, DATEADD(:EXPIRE_SECONDS SECOND TO CURRENT_TIMESTAMP)));
    POST_EVENT 'NEW_CMD_' || CMD_FOR;
    RES_RESULT = 0;
    SUSPEND;
END^

/* The last CNT results of a wheel, newest first; only numbers 0 to 37. */
CREATE PROCEDURE C_WIN_NUM_HIST2 (CNT INTEGER, RNG_ID VARCHAR(64))
RETURNS (RES_WIN_NUM SMALLINT, RES_GAME_ID BIGINT)
AS
BEGIN
    IF (CNT IS NULL OR CNT <= 0) THEN EXIT;
    FOR SELECT FIRST (:CNT) WIN_NUMBER, GAME_ID
          FROM GAMES
         WHERE RNG_ID = :RNG_ID AND WIN_NUMBER BETWEEN 0 AND 37
         ORDER BY RNG_ID DESC, GAME_ID DESC
          INTO :RES_WIN_NUM, :RES_GAME_ID
    DO
        SUSPEND;
END^

/* Shares in percent over the last CNT results of a wheel: red + black +
   green = 100 and odd + even + zero = 100 (0 and 00 are green and count as
   zero, neither odd nor even). No row for an empty history. */
CREATE PROCEDURE C_WIN_NUM_STAT (CNT INTEGER, RNG_ID VARCHAR(64))
RETURNS (
    RES_RED_PERCENTAGE    DOUBLE PRECISION,
    RES_BLACK_PERCENTAGE  DOUBLE PRECISION,
    RES_GREEN_PERCENTAGE  DOUBLE PRECISION,
    RES_ODD_PERCENTAGE    DOUBLE PRECISION,
    RES_EVEN_PERCENTAGE   DOUBLE PRECISION,
    RES_ZERO_PERCENTAGE   DOUBLE PRECISION)
AS
DECLARE VARIABLE N SMALLINT;
DECLARE VARIABLE TOTAL INTEGER = 0;
DECLARE VARIABLE RED INTEGER = 0;
DECLARE VARIABLE GREEN INTEGER = 0;
DECLARE VARIABLE ODD INTEGER = 0;
BEGIN
    FOR SELECT RES_WIN_NUM FROM C_WIN_NUM_HIST2(:CNT, :RNG_ID) INTO :N DO
    BEGIN
        TOTAL = TOTAL + 1;
        IF (N = 0 OR N = 37) THEN
            GREEN = GREEN + 1;
        ELSE
        BEGIN
            IF (N IN (1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36)) THEN
                RED = RED + 1;
            IF (MOD(N, 2) = 1) THEN
                ODD = ODD + 1;
        END
    END
    IF (TOTAL = 0) THEN EXIT;
    RES_RED_PERCENTAGE = 100e0 * RED / TOTAL;
    RES_GREEN_PERCENTAGE = 100e0 * GREEN / TOTAL;
    RES_BLACK_PERCENTAGE = 100e0 * (TOTAL - RED - GREEN) / TOTAL;
    RES_ODD_PERCENTAGE = 100e0 * ODD / TOTAL;
    RES_ZERO_PERCENTAGE = RES_GREEN_PERCENTAGE;
    RES_EVEN_PERCENTAGE = 100e0 * (TOTAL - ODD - GREEN) / TOTAL;
    SUSPEND;
END^

/* Opens a game for a wheel: RESULT 0 and the new game's ID; RESULT -1 (ID
   NULL) without a wheel ID. */
CREATE PROCEDURE SRV_OPEN_GAME (RNG_ID VARCHAR(64))
RETURNS (RES_GAME_ID BIGINT, RESULT INTEGER)
AS
BEGIN
    IF (RNG_ID IS NULL OR RNG_ID = '') THEN
    BEGIN
        RESULT = -1;
        SUSPEND;
        EXIT;
    END
    RES_GAME_ID = NEXT VALUE FOR GEN_GAME_ID;
    INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP) VALUES (:RES_GAME_ID, :RNG_ID, 0);
    RESULT = 0;
    SUSPEND;
END^

/* Saves a game's step and, unless WIN_NUM is -1, its winning number.
   RESULT 0 saved, -1 no such game, -2 a number outside 0..37. */
CREATE PROCEDURE SRV_SAVE_STATE (GAME_ID BIGINT, GAME_STEP INTEGER, WIN_NUM INTEGER)
RETURNS (RESULT INTEGER)
AS
BEGIN
    IF (WIN_NUM IS NOT NULL AND WIN_NUM <> -1 AND (WIN_NUM < 0 OR WIN_NUM > 37)) THEN
        RESULT = -2;
    ELSE
    BEGIN
        UPDATE GAMES
           SET GAME_STEP = :GAME_STEP,
               WIN_NUMBER = IIF(:WIN_NUM IS NULL OR :WIN_NUM = -1, WIN_NUMBER, :WIN_NUM)
         WHERE GAME_ID = :GAME_ID;
        RESULT = IIF(ROW_COUNT > 0, 0, -1);
    END
    SUSPEND;
END^

/* Registers an instance. Its ID is TYPE_NUMBER; numbers are one space for
   all types. Without FORCE_INDEX: the row of the same type and MAC address
   is found again (RES_RESULT 1); else a row of that type without a MAC
   address (a placeholder) is taken over, or the lowest free number is taken
   (0). With FORCE_INDEX: that number is given to this registration whatever
   held it (2). An empty type registers as "VOID".
   An ID handed to a new holder starts its command queue now: its
   LAST_DB_COMMAND becomes the newest command id, so commands queued for an
   earlier holder of the ID, its group or everybody never run for it. The
   same ID registering again (found again, or forced onto the number it
   held) keeps its row: what was queued while it was off still runs. */
CREATE PROCEDURE INSTANCE_REGISTER (
    ITYPE        VARCHAR(32),
    MAC          VARCHAR(32),
    PHYSICAL_IP  VARCHAR(64),
    LISTEN_PORT  INTEGER,
    SSH_PORT     INTEGER,
    SCP_FOLDER   VARCHAR(256),
    VIDEO_URL    VARCHAR(512),
    AUDIO_URL    VARCHAR(512),
    FEATURES     VARCHAR(512),
    FORCE_INDEX  INTEGER)
RETURNS (
    RES_INSTANCE_ID          VARCHAR(64),
    RES_INSTANCE_TYPE        VARCHAR(32),
    RES_INSTANCE_TYPE_INDEX  INTEGER,
    RES_RESULT               INTEGER,
    RES_CAPTION              VARCHAR(256))
AS
DECLARE VARIABLE SAME_HOLDER SMALLINT = 0;
BEGIN
    ITYPE = IIF(ITYPE IS NULL OR ITYPE = '', 'VOID', ITYPE);
    MAC = COALESCE(MAC, '');
    RES_INSTANCE_TYPE = ITYPE;
    RES_INSTANCE_TYPE_INDEX = NULL;
    IF (FORCE_INDEX IS NOT NULL) THEN
    BEGIN
        IF (FORCE_INDEX < 0) THEN
        BEGIN
            RES_RESULT = -1;
            RES_CAPTION = 'Invalid instance number';
            SUSPEND;
            EXIT;
        END
        IF (MAC <> '' AND EXISTS (SELECT 1 FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = :FORCE_INDEX
                                    AND INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = :MAC)) THEN
            SAME_HOLDER = 1;
        DELETE FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = :FORCE_INDEX;
        IF (MAC <> '') THEN
            DELETE FROM INSTANCES WHERE INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = :MAC;
        RES_INSTANCE_TYPE_INDEX = FORCE_INDEX;
        RES_RESULT = 2;
        RES_CAPTION = 'Instance number assigned';
    END
    ELSE
    BEGIN
        /* The row chosen is taken by deleting exactly that row: when another
           registration took it after it was read, nothing is deleted and the
           choice is made again, so nobody's fresh row is ever deleted. A free
           number, or the machine's row, taken meanwhile by a registration
           that commits makes the insert fail on its key (-803): the call
           changes nothing, and a call made again finds that registration's
           row. */
        RES_RESULT = NULL;
        WHILE (RES_RESULT IS NULL) DO
        BEGIN
            RES_INSTANCE_TYPE_INDEX = NULL;
            IF (MAC <> '') THEN
                SELECT FIRST 1 INSTANCE_TYPE_NUMBER FROM INSTANCES
                 WHERE INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = :MAC
                 ORDER BY INSTANCE_TYPE_NUMBER
                  INTO :RES_INSTANCE_TYPE_INDEX;
            IF (RES_INSTANCE_TYPE_INDEX IS NOT NULL) THEN
            BEGIN
                DELETE FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = :RES_INSTANCE_TYPE_INDEX
                   AND INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = :MAC;
                IF (ROW_COUNT > 0) THEN
                BEGIN
                    RES_RESULT = 1;
                    RES_CAPTION = 'Instance found';
                END
            END
            ELSE
            BEGIN
                SELECT FIRST 1 INSTANCE_TYPE_NUMBER FROM INSTANCES
                 WHERE INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = ''
                 ORDER BY INSTANCE_TYPE_NUMBER
                  INTO :RES_INSTANCE_TYPE_INDEX;
                IF (RES_INSTANCE_TYPE_INDEX IS NOT NULL) THEN
                BEGIN
                    DELETE FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = :RES_INSTANCE_TYPE_INDEX
                       AND INSTANCE_TYPE = :ITYPE AND INSTANCE_MAC_ADDRESS = '';
                    IF (ROW_COUNT > 0) THEN RES_RESULT = 0;
                END
                ELSE
                BEGIN
                    SELECT MIN(N) FROM (
                        SELECT 1 AS N FROM RDB$DATABASE
                         WHERE NOT EXISTS (SELECT 1 FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = 1)
                        UNION ALL
                        SELECT I.INSTANCE_TYPE_NUMBER + 1 FROM INSTANCES I
                         WHERE I.INSTANCE_TYPE_NUMBER >= 1 AND NOT EXISTS
                           (SELECT 1 FROM INSTANCES J WHERE J.INSTANCE_TYPE_NUMBER = I.INSTANCE_TYPE_NUMBER + 1))
                      INTO :RES_INSTANCE_TYPE_INDEX;
                    /* None, when a read-committed read met numbers taken
                       while it ran: the choice is made again. */
                    IF (RES_INSTANCE_TYPE_INDEX IS NOT NULL) THEN RES_RESULT = 0;
                END
                RES_CAPTION = 'Instance registered';
            END
        END
    END
    RES_INSTANCE_ID = ITYPE || '_' || RES_INSTANCE_TYPE_INDEX;
    INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, INSTANCE_MAC_ADDRESS,
                           INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SSH_PORT, INSTANCE_SCP_FOLDER,
                           INSTANCE_VIDEO_URL, INSTANCE_AUDIO_URL, INSTANCE_SUPPORTED_FEATURES,
                           INSTANCE_LAST_UPDATE_TIMESTAMP)
    VALUES (:RES_INSTANCE_ID, :ITYPE, :RES_INSTANCE_TYPE_INDEX, 'OFFLINE', :MAC, :PHYSICAL_IP, :LISTEN_PORT,
            :SSH_PORT, :SCP_FOLDER, :VIDEO_URL, :AUDIO_URL, :FEATURES, GETEXACTTIMESTAMPUTC());
    IF (RES_RESULT = 0 OR (RES_RESULT = 2 AND SAME_HOLDER = 0)) THEN
        UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, ATTR_NUM_VALUE,
                                             LAST_CHANGED_BY, LAST_CHANGE)
        VALUES (:RES_INSTANCE_ID, 'LAST_DB_COMMAND',
                CAST(COALESCE((SELECT MAX(CMD_ID) FROM COMMAND_QUEUE), -1) AS VARCHAR(20)), NULL, 'NOCHANGELOG',
                CURRENT_TIMESTAMP)
        MATCHING (CLIENT_IP, ATTR_NAME);
    SUSPEND;
END^

/* Sets the status of the rows of an instance ID (type and number are
   accepted and not used). RES_RESULT 0 done, -1 no such instance. */
CREATE PROCEDURE INSTANCE_UPDATE_STATUS (
    INSTANCE_ID    VARCHAR(64),
    ITYPE          VARCHAR(32),
    INSTANCE_INDEX VARCHAR(16),
    NEW_STATUS     VARCHAR(16))
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
BEGIN
    UPDATE INSTANCES
       SET INSTANCE_STATUS = :NEW_STATUS,
           INSTANCE_LAST_UPDATE_TIMESTAMP = GETEXACTTIMESTAMPUTC()
     WHERE INSTANCE_ID = :INSTANCE_ID;
    IF (ROW_COUNT > 0) THEN
    BEGIN
        RES_RESULT = 0;
        RES_CAPTION = 'Status updated';
    END
    ELSE
    BEGIN
        RES_RESULT = -1;
        RES_CAPTION = 'No such instance';
    END
    SUSPEND;
END^

SET TERM ; ^

/* Every installation knows English. */
INSERT INTO LANGUAGES (LANG_ID, LANG_CAPTION, VISIBLE) VALUES (11, 'English', 1);
COMMIT;

/* ================================================ jackpots, money, games */
/* Jackpot levels: the live row of a level has its name as JACKPOT_ID
   ("LEVEL1"); a won level leaves a COMPLETED row "LEVEL1_k" behind when it is
   completed. Results of the J_ procedures: 0 done, -1 unknown jackpot, -2
   refused. Money is NUMERIC; the procedures take and give cents. */
ALTER TABLE JACKPOT_PHASE_DATA ADD RELOAD_VALUE_MONEY NUMERIC(18,2) DEFAULT 0;
/* The bets' shares not yet in the pot, in hundredths of a cent (0..99): the
   pot stays in whole cents and no fraction of a share is ever lost. */
ALTER TABLE JACKPOT_PHASE_DATA ADD POT_REMAINDER SMALLINT DEFAULT 0 NOT NULL;
CREATE INDEX IX_JACKPOT_PHASE_DATA_ID ON JACKPOT_PHASE_DATA (JACKPOT_ID);

/* Money in and out of a client (a stand-in: one row per movement). */
CREATE SEQUENCE GEN_MONEY_ID;
CREATE TABLE MONEY_MOVES (
    MONEY_ID       BIGINT NOT NULL PRIMARY KEY,
    CLIENT_IP      VARCHAR(64) NOT NULL,
    GAME_ID        BIGINT,
    CONVERSION_ID  INTEGER,
    DIRECTION      VARCHAR(3) NOT NULL,          /* IN or OUT */
    MONEY_VALUE    NUMERIC(18,3) NOT NULL,
    CREDIT_VALUE   BIGINT NOT NULL,
    CREDIT_TYPE    INTEGER,
    CONFIRMED      SMALLINT DEFAULT 0 NOT NULL,
    TIME_STAMP     TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE EXCEPTION E_COUNTER_NEGATIVE 'counter would become negative';
CREATE EXCEPTION E_MONEY_OUT_REFUSED 'credit value to pay out must be positive';
CREATE EXCEPTION E_RETRY_TRANSACTION
    'a row this transaction needs was not readable in it; make the call again in a new transaction';

SET TERM ^ ;

/* A level's live row: its pot in cents, status and client counts; no row
   for an unknown level. */
CREATE PROCEDURE J_STATUS (NAME VARCHAR(64))
RETURNS (RES_POT_VALUE_CENTS BIGINT, RES_JACKPOT_STATUS VARCHAR(32), RES_CLIENTS_IN INTEGER,
         RES_CLIENTS_OUT INTEGER, RES_CLIENTS_WIN INTEGER, RES_CLIENTS_TIMEOUT INTEGER,
         RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
BEGIN
    FOR SELECT FIRST 1 CAST(POT_VALUE_MONEY * 100 AS BIGINT), STATUS FROM JACKPOT_PHASE_DATA
         WHERE JACKPOT_ID = :NAME
          INTO :RES_POT_VALUE_CENTS, :RES_JACKPOT_STATUS DO
    BEGIN
        SELECT COUNT(IIF(STATUS = 'IN', 1, NULL)), COUNT(IIF(STATUS = 'OUT', 1, NULL)),
               COUNT(IIF(STATUS = 'WIN', 1, NULL)), COUNT(IIF(STATUS = 'TIMEOUT', 1, NULL))
          FROM JACKPOT_CLIENTS WHERE JACKPOT_ID = :NAME
          INTO :RES_CLIENTS_IN, :RES_CLIENTS_OUT, :RES_CLIENTS_WIN, :RES_CLIENTS_TIMEOUT;
        RES_RESULT = 0;
        RES_CAPTION = 'Jackpot ' || :NAME;
        SUSPEND;
    END
END^

/* Every live level (not COMPLETED, no "_" in its ID) in ID order, with its
   reload value. CNT is the caller's count as decimal text; the caller stops
   reading after that many rows. A count that is no number gives one row
   with RES_RESULT -2. */
CREATE PROCEDURE J_STATUS2 (CNT VARCHAR(16))
RETURNS (RES_POT_VALUE_CENTS BIGINT, RES_RELOAD_POT_VALUE_CENTS BIGINT, RES_JACKPOT_STATUS VARCHAR(32),
         RES_CLIENTS_IN INTEGER, RES_CLIENTS_OUT INTEGER, RES_CLIENTS_WIN INTEGER, RES_CLIENTS_TIMEOUT INTEGER,
         RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
DECLARE VARIABLE ID VARCHAR(64);
DECLARE VARIABLE N INTEGER;
BEGIN
    BEGIN
        N = CAST(TRIM(:CNT) AS INTEGER);
        WHEN ANY DO N = NULL;
    END
    IF (N IS NULL OR N < 0) THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Bad count';
        SUSPEND;
        EXIT;
    END
    FOR SELECT JACKPOT_ID FROM JACKPOT_PHASE_DATA
         WHERE STATUS IS DISTINCT FROM 'COMPLETED' AND POSITION('_' IN JACKPOT_ID) = 0
         ORDER BY JACKPOT_ID INTO :ID DO
    BEGIN
        SELECT RES_POT_VALUE_CENTS, RES_JACKPOT_STATUS, RES_CLIENTS_IN, RES_CLIENTS_OUT, RES_CLIENTS_WIN,
               RES_CLIENTS_TIMEOUT, RES_RESULT, RES_CAPTION FROM J_STATUS(:ID)
          INTO :RES_POT_VALUE_CENTS, :RES_JACKPOT_STATUS, :RES_CLIENTS_IN, :RES_CLIENTS_OUT, :RES_CLIENTS_WIN,
               :RES_CLIENTS_TIMEOUT, :RES_RESULT, :RES_CAPTION;
        SELECT FIRST 1 CAST(COALESCE(RELOAD_VALUE_MONEY, 0) * 100 AS BIGINT) FROM JACKPOT_PHASE_DATA
         WHERE JACKPOT_ID = :ID INTO :RES_RELOAD_POT_VALUE_CENTS;
        SUSPEND;
    END
END^

/* 0 when the live row of NAME exists and is not disabled (STATE gets its
   status), -1 unknown, -2 disabled.
   Under concurrent writers that roll back, the server now and then hides a
   committed row from a transaction's read (and from its update, which then
   changes nothing). A row missing here that a transaction of its own finds
   is such a miss (or a row made after this snapshot): the call raises
   E_RETRY_TRANSACTION rather than answer "unknown", and the caller makes it
   again in a new transaction, as it does for an update conflict. */
CREATE PROCEDURE J_CHECK (NAME VARCHAR(64))
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256), STATE VARCHAR(32))
AS
DECLARE VARIABLE ELSEWHERE SMALLINT = 0;
BEGIN
    STATE = NULL;
    SELECT FIRST 1 STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = :NAME INTO :STATE;
    IF (ROW_COUNT = 0) THEN
    BEGIN
        IN AUTONOMOUS TRANSACTION DO
            IF (EXISTS (SELECT 1 FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = :NAME)) THEN ELSEWHERE = 1;
        IF (ELSEWHERE = 1) THEN EXCEPTION E_RETRY_TRANSACTION;
        RES_RESULT = -1;
        RES_CAPTION = 'Unknown jackpot';
    END
    ELSE IF (STATE = 'DISABLED') THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Jackpot disabled';
    END
    ELSE
    BEGIN
        RES_RESULT = 0;
        RES_CAPTION = '';
    END
END^

/* A bet of a client: 1 % of it goes into the pot; the client takes part.
   The share is BET_CENTS hundredths of a cent: the whole cents of it and of
   the remainder go into the pot, the rest stays in POT_REMAINDER (both
   computed from the row's values as they are when it is written). The
   update itself checks that the level is not disabled. */
CREATE PROCEDURE J_BET (NAME VARCHAR(64), CLIENT VARCHAR(64), BET_CENTS BIGINT)
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
    IF (RES_RESULT = 0 AND (BET_CENTS IS NULL OR BET_CENTS <= 0)) THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Bad bet';
    END
    IF (RES_RESULT = 0) THEN
    BEGIN
        UPDATE JACKPOT_PHASE_DATA
           SET POT_VALUE_MONEY = COALESCE(POT_VALUE_MONEY, 0)
                                 + CAST((POT_REMAINDER + :BET_CENTS) / 100 AS NUMERIC(18,2)) / 100,
               POT_REMAINDER = MOD(POT_REMAINDER + :BET_CENTS, 100),
               LAST_UPDATE = CURRENT_TIMESTAMP
         WHERE JACKPOT_ID = :NAME AND STATUS IS DISTINCT FROM 'DISABLED';
        IF (ROW_COUNT = 0) THEN
        BEGIN
            /* Disabled or gone since the check; a live row found now was
               missed by the update (see J_CHECK). */
            EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
            IF (RES_RESULT = 0) THEN EXCEPTION E_RETRY_TRANSACTION;
            SUSPEND;
            EXIT;
        END
        UPDATE OR INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES (:NAME, :CLIENT, 'IN')
        MATCHING (JACKPOT_ID, CLIENT_IP);
        RES_CAPTION = 'Bet accepted';
    END
    SUSPEND;
END^

/* The win of a level by a client: status WIN, the client in state WIN, the
   pot in cents. The status changes only from a level that can be won (not
   won, not disabled), in the same statement that checks it: of two clients
   winning at once one gets the pot, the other WIN_CENTS NULL and nothing
   changed. The row stays locked by the win until its transaction ends, so
   the pot read is the pot won. */
CREATE PROCEDURE J_WIN (NAME VARCHAR(64), CLIENT VARCHAR(64))
RETURNS (WIN_CENTS BIGINT)
AS
BEGIN
    WIN_CENTS = NULL;
    UPDATE JACKPOT_PHASE_DATA SET STATUS = 'WIN', LAST_UPDATE = CURRENT_TIMESTAMP
     WHERE JACKPOT_ID = :NAME AND STATUS IS DISTINCT FROM 'WIN' AND STATUS IS DISTINCT FROM 'DISABLED';
    IF (ROW_COUNT = 0) THEN EXIT;
    UPDATE OR INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES (:NAME, :CLIENT, 'WIN')
    MATCHING (JACKPOT_ID, CLIENT_IP);
    SELECT FIRST 1 CAST(POT_VALUE_MONEY * 100 AS BIGINT) FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = :NAME
      INTO :WIN_CENTS;
END^

/* A gamble for a level: FORCE 1 wins, -1 loses, 0 draws a win with the
   chance P (0..1). A won level refuses (-2) until it is reset; so does one
   won by another client between the check and the win (J_WIN decides). */
CREATE PROCEDURE J_TRY_WIN (NAME VARCHAR(64), CLIENT VARCHAR(64), FORCE SMALLINT, P DOUBLE PRECISION)
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256), RES_WIN_CENTS BIGINT)
AS
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    RES_WIN_CENTS = 0;
    EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
    IF (RES_RESULT = 0 AND STATE = 'WIN') THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Jackpot already won';
    END
    IF (RES_RESULT = 0) THEN
    BEGIN
        IF (FORCE = 1 OR (FORCE = 0 AND RAND() < P)) THEN
        BEGIN
            EXECUTE PROCEDURE J_WIN(:NAME, :CLIENT) RETURNING_VALUES :RES_WIN_CENTS;
            IF (RES_WIN_CENTS IS NOT NULL) THEN
                RES_CAPTION = 'Jackpot won';
            ELSE
            BEGIN
                /* Won (or disabled, or gone) since the check: no win here.
                   A level found now that is not won was missed by the win's
                   update (see J_CHECK). */
                RES_WIN_CENTS = 0;
                EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
                IF (RES_RESULT = 0 AND STATE IS DISTINCT FROM 'WIN') THEN EXCEPTION E_RETRY_TRANSACTION;
                IF (RES_RESULT = 0) THEN
                BEGIN
                    RES_RESULT = -2;
                    RES_CAPTION = 'Jackpot already won';
                END
            END
        END
        ELSE
            RES_CAPTION = 'No win';
    END
END^

/* The chance of a win is 1 in PROBABILITY (none for 0 or less). */
CREATE PROCEDURE J_GAMBLE (NAME VARCHAR(64), CLIENT VARCHAR(64), FORCE SMALLINT, PROBABILITY BIGINT)
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256), RES_WIN_CENTS BIGINT)
AS
BEGIN
    EXECUTE PROCEDURE J_TRY_WIN(:NAME, :CLIENT, :FORCE,
                                IIF(:PROBABILITY > 0, 1.0e0 / :PROBABILITY, 0.0e0))
        RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :RES_WIN_CENTS;
    SUSPEND;
END^

/* The chance of a win as a decimal text, given directly (0.25: one in
   four; none for NULL). A chance outside 0..1, or a text that is not a
   number, is refused after the level's own check, as J_BET refuses a bad
   bet: -2 "Bad probability", nothing changed, forced or not ("1000", meant
   as one in a thousand, would otherwise win every time, "-1" never). */
CREATE PROCEDURE J_GAMBLE2 (NAME VARCHAR(64), CLIENT VARCHAR(64), FORCE SMALLINT, PROBABILITY VARCHAR(40))
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256), RES_WIN_CENTS BIGINT)
AS
DECLARE VARIABLE P DOUBLE PRECISION;
DECLARE VARIABLE NOT_A_NUMBER SMALLINT = 0;
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    BEGIN
        P = CAST(:PROBABILITY AS DOUBLE PRECISION);
        WHEN GDSCODE convert_error, GDSCODE arith_except DO NOT_A_NUMBER = 1;
    END
    IF (NOT_A_NUMBER = 1 OR P < 0 OR P > 1) THEN
    BEGIN
        RES_WIN_CENTS = 0;
        EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
        IF (RES_RESULT = 0) THEN
        BEGIN
            RES_RESULT = -2;
            RES_CAPTION = 'Bad probability';
        END
    END
    ELSE
        EXECUTE PROCEDURE J_TRY_WIN(:NAME, :CLIENT, :FORCE, :P)
            RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :RES_WIN_CENTS;
    SUSPEND;
END^

/* Switches a level on (RUNNING) or off (DISABLED); a won level refuses. */
CREATE PROCEDURE J_ON_OFF (NAME VARCHAR(64), ENABLED SMALLINT)
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
    IF (RES_RESULT = -2) THEN RES_RESULT = 0;  /* a disabled level may be switched */
    IF (RES_RESULT = 0 AND STATE = 'WIN') THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Jackpot is won';
    END
    IF (RES_RESULT = 0) THEN
    BEGIN
        /* The update checks again: a level won meanwhile stays won. */
        UPDATE JACKPOT_PHASE_DATA SET STATUS = IIF(:ENABLED <> 0, CAST('RUNNING' AS VARCHAR(32)), 'DISABLED'),
               LAST_UPDATE = CURRENT_TIMESTAMP WHERE JACKPOT_ID = :NAME AND STATUS IS DISTINCT FROM 'WIN';
        IF (ROW_COUNT > 0) THEN
            RES_CAPTION = IIF(ENABLED <> 0, CAST('Jackpot on' AS VARCHAR(256)), 'Jackpot off');
        ELSE
        BEGIN
            /* Won meanwhile; a level found now that is not won was missed
               by the update (see J_CHECK). */
            EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
            IF (RES_RESULT <> -1 AND STATE IS DISTINCT FROM 'WIN') THEN EXCEPTION E_RETRY_TRANSACTION;
            IF (RES_RESULT <> -1) THEN
            BEGIN
                RES_RESULT = -2;
                RES_CAPTION = 'Jackpot is won';
            END
        END
    END
    SUSPEND;
END^

/* Reloads a level: the pot becomes the reload value, the status RUNNING,
   and its clients leave. The update is the existence check (-1 when the
   level is gone); the fraction of a cent not yet in the pot stays. */
CREATE PROCEDURE J_RESET (NAME VARCHAR(64))
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
    IF (RES_RESULT = -2) THEN RES_RESULT = 0;
    IF (RES_RESULT = 0) THEN
    BEGIN
        UPDATE JACKPOT_PHASE_DATA
           SET POT_VALUE_MONEY = COALESCE(RELOAD_VALUE_MONEY, 0), STATUS = 'RUNNING',
               LAST_UPDATE = CURRENT_TIMESTAMP
         WHERE JACKPOT_ID = :NAME;
        IF (ROW_COUNT = 0) THEN  /* gone since the check; found now, missed (see J_CHECK) */
        BEGIN
            EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
            IF (RES_RESULT <> -1) THEN EXCEPTION E_RETRY_TRANSACTION;
        END
        ELSE
        BEGIN
            DELETE FROM JACKPOT_CLIENTS WHERE JACKPOT_ID = :NAME;
            RES_CAPTION = 'Jackpot reset';
        END
    END
    SUSPEND;
END^

/* Adds cents to a level's pot and to its reload value; negative amounts
   are refused. Both are added to the values as the update finds them. */
CREATE PROCEDURE J_ADD_TO_POT (NAME VARCHAR(64), POT_CENTS BIGINT, RELOAD_CENTS BIGINT)
RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256))
AS
DECLARE VARIABLE STATE VARCHAR(32);
BEGIN
    EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
    IF (RES_RESULT = -2) THEN RES_RESULT = 0;
    IF (RES_RESULT = 0 AND (COALESCE(POT_CENTS, 0) < 0 OR COALESCE(RELOAD_CENTS, 0) < 0)) THEN
    BEGIN
        RES_RESULT = -2;
        RES_CAPTION = 'Negative amount';
    END
    IF (RES_RESULT = 0) THEN
    BEGIN
        UPDATE JACKPOT_PHASE_DATA
           SET POT_VALUE_MONEY = POT_VALUE_MONEY + CAST(COALESCE(:POT_CENTS, 0) AS NUMERIC(18,2)) / 100,
               RELOAD_VALUE_MONEY = COALESCE(RELOAD_VALUE_MONEY, 0)
                                    + CAST(COALESCE(:RELOAD_CENTS, 0) AS NUMERIC(18,2)) / 100,
               LAST_UPDATE = CURRENT_TIMESTAMP
         WHERE JACKPOT_ID = :NAME;
        IF (ROW_COUNT = 0) THEN  /* gone since the check; found now, missed (see J_CHECK) */
        BEGIN
            EXECUTE PROCEDURE J_CHECK(:NAME) RETURNING_VALUES :RES_RESULT, :RES_CAPTION, :STATE;
            IF (RES_RESULT <> -1) THEN EXCEPTION E_RETRY_TRANSACTION;
        END
        ELSE
            RES_CAPTION = 'Pot filled';
    END
    SUSPEND;
END^

/* Money put into a client: 100 credits per currency unit, whole credits
   only: the credits are the amount as given times 100 with the fraction
   cut off, so no rounding ever makes a credit of money not put in. The
   amount comes as text (a number bound by a client reaches it as the
   server writes it, in full) and is read here digit by digit, never
   rounded (a numeric parameter would round 0.0099999999999 up to a whole
   credit): leading zeros and the sign of a zero go before the digits are
   counted, so any amount the MONEY_VALUE column holds books exactly what
   it says; the row keeps it cut to the column's three places. CONFIRM 1
   books it at once, 0 waits for C_MONEY_CONFIRM with RES_MONEY_ID. RESULT
   -2 (nothing booked, no credit value) for no client, a text that is not
   a decimal, an amount past the column's range (9223372036854775.807 either
   way) or worth less than one credit. */
CREATE PROCEDURE C_MONEY_IN (CLIENT VARCHAR(64), GAME_ID BIGINT, CONVERSION_ID INTEGER,
                             MONEY_VALUE VARCHAR(400), CONFIRM INTEGER)
RETURNS (RESULT INTEGER, RES_MONEY_ID BIGINT, RES_CREDIT_VALUE BIGINT)
AS
DECLARE VARIABLE AMOUNT NUMERIC(18,3);
DECLARE VARIABLE T VARCHAR(400);
DECLARE VARIABLE SIGN_TEXT VARCHAR(1) = '';
DECLARE VARIABLE EXPONENT INTEGER = 0;
DECLARE VARIABLE DIGITS VARCHAR(400);
DECLARE VARIABLE POINT INTEGER;
BEGIN
    RES_MONEY_ID = NULL;
    AMOUNT = NULL;
    T = UPPER(TRIM(MONEY_VALUE));
    /* A decimal and nothing else: an optional sign, digits with an optional
       fraction, an optional exponent of digits with an optional sign.
       Anything else books nothing (the exponent is cast below, which would
       take "2.5" or " 2" or "1E1" as a number of its own). */
    IF (T SIMILAR TO '[+\-]?([0-9]+(.[0-9]*)?|.[0-9]+)(E[+\-]?[0-9]+)?' ESCAPE '\') THEN
    BEGIN
        /* A double comes as 1.5E-10: the point moves by the exponent. */
        IF (POSITION('E' IN T) > 0) THEN
        BEGIN
            EXPONENT = CAST(SUBSTRING(T FROM POSITION('E' IN T) + 1) AS INTEGER);
            T = LEFT(T, POSITION('E' IN T) - 1);
        END
        IF (LEFT(T, 1) IN ('-', '+')) THEN
        BEGIN
            SIGN_TEXT = IIF(LEFT(T, 1) = '-', '-', '');
            T = SUBSTRING(T FROM 2);
        END
        POINT = POSITION('.' IN T);
        IF (POINT = 0) THEN POINT = CHAR_LENGTH(T) + 1;
        DIGITS = LEFT(T, POINT - 1) || SUBSTRING(T FROM POINT + 1);
        /* Digits before the point, counted from the first that is not a
           zero; past 20 the amount overflows the column anyway. */
        T = TRIM(LEADING '0' FROM DIGITS);
        POINT = MINVALUE(POINT - 1 + EXPONENT - (CHAR_LENGTH(DIGITS) - CHAR_LENGTH(T)), 20);
        DIGITS = T;
        IF (DIGITS = '' OR POINT < -2) THEN
            T = '0';
        ELSE IF (POINT <= 0) THEN
            T = '0.' || LPAD('', -POINT, '0') || LEFT(DIGITS, 3 + POINT);
        ELSE IF (POINT >= CHAR_LENGTH(DIGITS)) THEN
            T = DIGITS || LPAD('', POINT - CHAR_LENGTH(DIGITS), '0');
        ELSE
            T = LEFT(DIGITS, POINT) || '.' || SUBSTRING(DIGITS FROM POINT + 1 FOR 3);
        /* A zero has no sign. */
        IF (DIGITS = '') THEN SIGN_TEXT = '';
        AMOUNT = CAST(SIGN_TEXT || T AS NUMERIC(18,3));
        /* Past the column's range, or an exponent past any INTEGER (the
           amount is then far past the range, or far below a credit):
           refused like a text that is not a decimal. */
        WHEN GDSCODE arith_except DO AMOUNT = NULL;
    END
    /* Whole units and cents apart: the product of the amount's three places
       by 100 could overflow where the credits themselves do not. */
    RES_CREDIT_VALUE = CAST(TRUNC(COALESCE(:AMOUNT, 0)) AS BIGINT) * 100
                       + CAST(TRUNC((COALESCE(:AMOUNT, 0) - TRUNC(COALESCE(:AMOUNT, 0))) * 100) AS BIGINT);
    IF (CLIENT IS NULL OR CLIENT = '' OR AMOUNT IS NULL OR RES_CREDIT_VALUE < 1) THEN
    BEGIN
        RESULT = -2;
        RES_CREDIT_VALUE = NULL;
    END
    ELSE
    BEGIN
        RES_MONEY_ID = NEXT VALUE FOR GEN_MONEY_ID;
        INSERT INTO MONEY_MOVES (MONEY_ID, CLIENT_IP, GAME_ID, CONVERSION_ID, DIRECTION, MONEY_VALUE, CREDIT_VALUE,
                                 CONFIRMED)
        VALUES (:RES_MONEY_ID, :CLIENT, :GAME_ID, :CONVERSION_ID, 'IN', :AMOUNT, :RES_CREDIT_VALUE,
                IIF(:CONFIRM <> 0, 1, 0));
        RESULT = 0;
    END
    SUSPEND;
END^

/* Books money put in without confirmation: 0, -1 unknown ID, -2 booked
   already. The update books only a move still waiting, so of two
   confirmations at once exactly one gets 0. */
CREATE PROCEDURE C_MONEY_CONFIRM (CONFIRM_ID BIGINT)
RETURNS (RESULT INTEGER, RES_CREDIT_VALUE BIGINT)
AS
BEGIN
    RES_CREDIT_VALUE = NULL;
    UPDATE MONEY_MOVES SET CONFIRMED = 1
     WHERE MONEY_ID = :CONFIRM_ID AND DIRECTION = 'IN' AND CONFIRMED = 0;
    RESULT = IIF(ROW_COUNT > 0, 0, -2);
    SELECT CREDIT_VALUE FROM MONEY_MOVES WHERE MONEY_ID = :CONFIRM_ID AND DIRECTION = 'IN'
      INTO :RES_CREDIT_VALUE;
    IF (ROW_COUNT = 0) THEN RESULT = -1;
    SUSPEND;
END^

/* Credits paid out of a client as money (100 credits per currency unit).
   A credit value that is missing, 0 or negative books nothing and raises
   E_MONEY_OUT_REFUSED (the result has no field for a refusal). */
CREATE PROCEDURE C_MONEY_OUT_2 (CLIENT VARCHAR(64), GAME_ID BIGINT, CONVERSION_ID INTEGER, CREDIT_VALUE BIGINT,
                                CREDIT_TYPE INTEGER)
RETURNS (RES_MONEY_VALUE NUMERIC(18,2))
AS
BEGIN
    IF (CREDIT_VALUE IS NULL OR CREDIT_VALUE <= 0) THEN EXCEPTION E_MONEY_OUT_REFUSED;
    RES_MONEY_VALUE = CAST(COALESCE(:CREDIT_VALUE, 0) AS NUMERIC(18,2)) / 100;
    INSERT INTO MONEY_MOVES (MONEY_ID, CLIENT_IP, GAME_ID, CONVERSION_ID, DIRECTION, MONEY_VALUE, CREDIT_VALUE,
                             CREDIT_TYPE, CONFIRMED)
    VALUES (NEXT VALUE FOR GEN_MONEY_ID, :CLIENT, :GAME_ID, :CONVERSION_ID, 'OUT', :RES_MONEY_VALUE,
            COALESCE(:CREDIT_VALUE, 0), :CREDIT_TYPE, 1);
    SUSPEND;
END^

/* Credits moved from one party to another: 0, -2 for a value below 1, no
   party, or one party on both sides. */
CREATE PROCEDURE C_CRE_TRANS (CLIENT VARCHAR(64), GAME_ID BIGINT, FROM_IP VARCHAR(64), TO_IP VARCHAR(64),
                              CREDIT_VALUE BIGINT, CASHABLE INTEGER)
RETURNS (RESULT INTEGER)
AS
BEGIN
    IF (CREDIT_VALUE IS NULL OR CREDIT_VALUE < 1 OR COALESCE(FROM_IP, '') = '' OR COALESCE(TO_IP, '') = ''
        OR FROM_IP = TO_IP) THEN
        RESULT = -2;
    ELSE
    BEGIN
        INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID, TIME_STAMP, IS_CACHABLE)
        VALUES (:CREDIT_VALUE, :FROM_IP, :TO_IP, :GAME_ID, CURRENT_TIMESTAMP, IIF(:CASHABLE <> 0, 1, 0));
        RESULT = 0;
    END
    SUSPEND;
END^

/* Exactly one row (it is used in scalar sub-selects): the sum of a counter
   over the clients matching CLIENT (a name or a LIKE pattern), 0 when none,
   and the earliest counting-from time as text, NULL when none. */
CREATE PROCEDURE GET_DIGITAL_CNT (CLIENT VARCHAR(64), IDX INTEGER)
RETURNS (RES_COUNTER_VALUE BIGINT, RES_COUNTING_FROM VARCHAR(24))
AS
BEGIN
    SELECT COALESCE(SUM(COUNTER_VALUE), 0), CAST(MIN(COUNTING_FROM) AS VARCHAR(24)) FROM DIGITAL_COUNTERS
     WHERE CLIENT_IP LIKE :CLIENT AND COUNTER_INDEX = :IDX
      INTO :RES_COUNTER_VALUE, :RES_COUNTING_FROM;
    SUSPEND;
END^

CREATE PROCEDURE INC_DIGITAL_CNT (CLIENT VARCHAR(64), IDX INTEGER, VAL BIGINT)
AS
BEGIN
    UPDATE DIGITAL_COUNTERS SET COUNTER_VALUE = COALESCE(COUNTER_VALUE, 0) + :VAL
     WHERE CLIENT_IP = :CLIENT AND COUNTER_INDEX = :IDX;
    IF (ROW_COUNT = 0) THEN
        INSERT INTO DIGITAL_COUNTERS (CLIENT_IP, COUNTER_INDEX, COUNTER_VALUE) VALUES (:CLIENT, :IDX, :VAL);
END^

/* Refuses (raises E_COUNTER_NEGATIVE) to go below 0 unless ALLOW_NEG is 1.
   The update subtracts from the value it finds and checks the bound in the
   same statement, so decrements at once are never lost and never take the
   counter below 0 together. A missing counter counts as 0 (a new row; two
   such inserts at once make the second fail on the key). */
CREATE PROCEDURE DEC_DIGITAL_CNT (CLIENT VARCHAR(64), IDX INTEGER, VAL BIGINT, ALLOW_NEG SMALLINT)
AS
DECLARE VARIABLE MAY_GO_NEGATIVE SMALLINT;
BEGIN
    MAY_GO_NEGATIVE = IIF(ALLOW_NEG = 1, 1, 0);
    UPDATE DIGITAL_COUNTERS SET COUNTER_VALUE = COALESCE(COUNTER_VALUE, 0) - :VAL
     WHERE CLIENT_IP = :CLIENT AND COUNTER_INDEX = :IDX
       AND (:MAY_GO_NEGATIVE = 1 OR COALESCE(COUNTER_VALUE, 0) - :VAL >= 0);
    IF (ROW_COUNT > 0) THEN EXIT;
    IF (MAY_GO_NEGATIVE = 0 AND (0 - VAL < 0
        OR EXISTS (SELECT 1 FROM DIGITAL_COUNTERS WHERE CLIENT_IP = :CLIENT AND COUNTER_INDEX = :IDX))) THEN
        EXCEPTION E_COUNTER_NEGATIVE;
    INSERT INTO DIGITAL_COUNTERS (CLIENT_IP, COUNTER_INDEX, COUNTER_VALUE) VALUES (:CLIENT, :IDX, 0 - :VAL);
END^

/* Sets a counter of every client to 0, counting from now. */
CREATE PROCEDURE RESET_DIGITAL_CNT (IDX INTEGER)
AS
BEGIN
    UPDATE DIGITAL_COUNTERS SET COUNTER_VALUE = 0, COUNTING_FROM = CURRENT_TIMESTAMP WHERE COUNTER_INDEX = :IDX;
END^

/* Closes a game: 0, -1 unknown game, -2 closed already. The update closes
   only an open game, so of two closings at once exactly one gets 0. */
CREATE PROCEDURE SRV_CLOSE_GAME (CLIENT VARCHAR(64), GAME_ID BIGINT)
RETURNS (RESULT INTEGER)
AS
BEGIN
    UPDATE GAMES SET CLOSED = CURRENT_TIMESTAMP WHERE GAME_ID = :GAME_ID AND CLOSED IS NULL;
    IF (ROW_COUNT > 0) THEN
        RESULT = 0;
    ELSE IF (EXISTS (SELECT 1 FROM GAMES WHERE GAME_ID = :GAME_ID)) THEN
        RESULT = -2;
    ELSE
        RESULT = -1;
    SUSPEND;
END^

/* The clients that moved credits in a game, and those of them with credit
   left (counter 10 above 0). */
CREATE PROCEDURE SRV_C_C_IN_GAME (CLIENT VARCHAR(64), GAME_ID BIGINT)
RETURNS (RES_CLIENTS INTEGER, RES_CLIENTS_WITH_CREDIT INTEGER)
AS
BEGIN
    SELECT COUNT(DISTINCT T.FROM_IP),
           COUNT(DISTINCT IIF(EXISTS(SELECT 1 FROM DIGITAL_COUNTERS D WHERE D.CLIENT_IP = T.FROM_IP
                                     AND D.COUNTER_INDEX = 10 AND D.COUNTER_VALUE > 0), T.FROM_IP, NULL))
      FROM CREDIT_TRANSFERS T WHERE T.GAME_ID = :GAME_ID AND T.FROM_IP <> 'DEDEZARE'
      INTO :RES_CLIENTS, :RES_CLIENTS_WITH_CREDIT;
    SUSPEND;
END^

CREATE PROCEDURE SRV_COUNT_OPEN_GAMES
RETURNS (RES_OPEN_GAMES INTEGER)
AS
BEGIN
    SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL INTO :RES_OPEN_GAMES;
    SUSPEND;
END^

SET TERM ; ^
COMMIT;

/* The keys of kept writes that reached the database: a client stores the
   key of each kept write in the write's own transaction, so after a link cut
   at the commit it can tell whether the write landed. Each client (WRITER,
   made anew at every start) keeps only its newest key; keys of clients gone
   for a week are swept by the next client that starts. */
CREATE TABLE APPLIED_WRITES (
    WRITER VARCHAR(32) CHARACTER SET ASCII NOT NULL,
    SEQ BIGINT NOT NULL,
    STAMP TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    CONSTRAINT PK_APPLIED_WRITES PRIMARY KEY (WRITER, SEQ)
);

SET TERM ^ ;

/* Records the key of the write in the caller's transaction; gives the
   caller's attachment. A key stored before fails with a unique-key violation
   (SQLCODE -803), and so does one whose transaction is still open. The
   writer's older keys go: its writes run in order, so every one before this
   is settled. */
CREATE PROCEDURE APPLIED_WRITE_MARK (WRITER VARCHAR(32) CHARACTER SET ASCII, SEQ BIGINT)
RETURNS (ATTACHMENT_ID BIGINT)
AS
BEGIN
    IF (NOT EXISTS (SELECT 1 FROM APPLIED_WRITES WHERE WRITER = :WRITER)) THEN
        DELETE FROM APPLIED_WRITES WHERE STAMP < DATEADD(-7 DAY TO CURRENT_TIMESTAMP);
    INSERT INTO APPLIED_WRITES (WRITER, SEQ) VALUES (:WRITER, :SEQ);
    DELETE FROM APPLIED_WRITES WHERE WRITER = :WRITER AND SEQ < :SEQ;
    ATTACHMENT_ID = CURRENT_CONNECTION;
END^

SET TERM ; ^
COMMIT;

/* Which schema this database holds: scripts/db-upgrade adds a row (a digest
   of this file's statements) each time it brings the database to a schema,
   and leaves a database whose newest row is the current schema alone. */
CREATE TABLE SCHEMA_VERSION (
    SCHEMA_DIGEST  VARCHAR(64) CHARACTER SET ASCII NOT NULL,
    APPLIED_AT     TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL
);
COMMIT;
