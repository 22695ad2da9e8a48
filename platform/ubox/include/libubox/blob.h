/* Blob attributes: a compact binary type-length-value format.
 *
 * Each attribute starts with one 32-bit big-endian word: bit 31 is the
 * extended flag (a named attribute, see blobmsg.h), bits 24..30 the type id
 * and bits 0..23 the length of the attribute including this header but not
 * the padding that follows it.  Attributes are padded with zero bytes to a
 * multiple of 4.  A nested attribute's value is a sequence of attributes.
 *
 * This is the build's own implementation for systems that ship no libubox;
 * names, declarations, structures and wire format are those of libubox, so
 * code written against this header builds unchanged against the system
 * library.  Like libubox's headers these are plain C without extern "C":
 * C++ code includes them through ubox.h, which supplies it. */
#ifndef UBOX_BLOB_H
#define UBOX_BLOB_H

#include <endian.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define BLOB_COOKIE 0x01234567

enum {
    BLOB_ATTR_UNSPEC,
    BLOB_ATTR_NESTED,
    BLOB_ATTR_BINARY,
    BLOB_ATTR_STRING,
    BLOB_ATTR_INT8,
    BLOB_ATTR_INT16,
    BLOB_ATTR_INT32,
    BLOB_ATTR_INT64,
    BLOB_ATTR_DOUBLE,
    BLOB_ATTR_LAST
};

#define BLOB_ATTR_ID_MASK 0x7f000000
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffff
#define BLOB_ATTR_ALIGN 4
#define BLOB_ATTR_EXTENDED 0x80000000

struct blob_attr {
    uint32_t id_len;
    char data[];
} __attribute__((packed));

struct blob_attr_info {
    unsigned int type;
    unsigned int minlen;
    unsigned int maxlen;
    bool (*validate)(const struct blob_attr_info *, struct blob_attr *);
};

/* A growable buffer holding one outer attribute (head) and its children.
 * Zero it before the first blob_buf_init; release it with blob_buf_free. */
struct blob_buf {
    struct blob_attr *head;
    bool (*grow)(struct blob_buf *buf, int minlen);
    int buflen;
    void *buf;
};

static inline void *blob_data(const struct blob_attr *attr) { return (void *)attr->data; }

static inline unsigned int blob_id(const struct blob_attr *attr)
{
    return (be32toh(attr->id_len) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
    return !!(attr->id_len & htobe32(BLOB_ATTR_EXTENDED));
}

/* Length of the value (the header is not counted). */
static inline size_t blob_len(const struct blob_attr *attr)
{
    return (be32toh(attr->id_len) & BLOB_ATTR_LEN_MASK) - sizeof(struct blob_attr);
}

/* Length including the header. */
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
    return blob_len(attr) + sizeof(struct blob_attr);
}

/* Length including the header and the padding that follows. */
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
    size_t len = blob_raw_len(attr);
    return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
    return *((const uint8_t *)attr->data);
}

static inline uint16_t blob_get_u16(const struct blob_attr *attr)
{
    uint16_t v;
    memcpy(&v, attr->data, sizeof(v));
    return be16toh(v);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
    uint32_t v;
    memcpy(&v, attr->data, sizeof(v));
    return be32toh(v);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
    uint64_t v;
    memcpy(&v, attr->data, sizeof(v));
    return be64toh(v);
}

static inline int8_t blob_get_int8(const struct blob_attr *attr)
{
    return (int8_t)blob_get_u8(attr);
}
static inline int16_t blob_get_int16(const struct blob_attr *attr)
{
    return (int16_t)blob_get_u16(attr);
}
static inline int32_t blob_get_int32(const struct blob_attr *attr)
{
    return (int32_t)blob_get_u32(attr);
}
static inline int64_t blob_get_int64(const struct blob_attr *attr)
{
    return (int64_t)blob_get_u64(attr);
}

static inline const char *blob_get_string(const struct blob_attr *attr) { return attr->data; }

static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
    return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

void blob_fill_pad(struct blob_attr *attr);
void blob_set_raw_len(struct blob_attr *attr, unsigned int len);
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);

/* Starts the buffer afresh with an empty outer attribute of type id.
 * Returns 0, or a negative value when memory ran out. */
int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
bool blob_buf_grow(struct blob_buf *buf, int required);
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len);

/* True when len bytes at ptr are a valid value of the attribute type:
 * a string has at least one byte and ends in a zero byte; an integer has
 * exactly its width. */
bool blob_check_type(const void *ptr, unsigned int len, int type);

int blob_parse(struct blob_attr *attr, struct blob_attr **data, const struct blob_attr_info *info,
               int max);
int blob_parse_untrusted(struct blob_attr *attr, size_t attr_len, struct blob_attr **data,
                         const struct blob_attr_info *info, int max);
struct blob_attr *blob_memdup(struct blob_attr *attr);

static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str)
{
    return blob_put(buf, id, str, strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val)
{
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val)
{
    val = htobe16(val);
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val)
{
    val = htobe32(val);
    return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val)
{
    val = htobe64(val);
    return blob_put(buf, id, &val, sizeof(val));
}

#define blob_put_int8 blob_put_u8
#define blob_put_int16 blob_put_u16
#define blob_put_int32 blob_put_u32
#define blob_put_int64 blob_put_u64

/* Iterates over the attributes in rem bytes at attr, stopping at the first
 * one that is shorter than a header or runs past the end. */
#define __blob_for_each_attr(pos, attr, rem)                                                       \
    for (pos = (struct blob_attr *)attr;                                                           \
         rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) &&                          \
         (blob_pad_len(pos) >= sizeof(struct blob_attr));                                          \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

#define blob_for_each_attr(pos, attr, rem)                                                         \
    for (rem = attr ? blob_len(attr) : 0,                                                          \
        pos = (struct blob_attr *)(attr ? blob_data(attr) : NULL);                                 \
         rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) &&                          \
         (blob_pad_len(pos) >= sizeof(struct blob_attr));                                          \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

#endif
