#!/usr/bin/python3
"""Writes and reads tagged audio fixtures with mutagen.

  tag_fixtures.py write SPEC.json   tag the files that SPEC lists
  tag_fixtures.py read LIST.txt     read tags and pictures of the files listed (one path a
                                    line); prints the number of files read and pictures seen

SPEC is {"files": [{"path", "base", "container", "tags", "cover", "extra"}]}: "base" is an
untagged audio file copied to "path" first; "container" is one of id3v23, id3v24, mp4, flac,
wav-id3, wav-info, aiff, aac; "tags" maps field names of the track record to texts; "cover"
is a path of image bytes (may be empty) or null; "extra" holds a few special cases:
"comments" (a list of [description, text] comment frames), "id3v1" (an ID3v1 tag appended
after the ID3v2 tag, as {"title", "artist", "album"}), "items" (a list of [key, text] written
under the container's own key after the tags: an ID3 frame id, "TXXX:desc" or "COMM:desc"; an
MP4 key, "----:mean:name" for a freeform item; a Xiph comment name; a RIFF INFO id), "pictures"
(a list of [picture type, base64 bytes] added in order; MP4 ignores the type).
"""
import base64
import json
import shutil
import struct
import sys

from mutagen import id3
from mutagen.aiff import AIFF
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.wave import WAVE

ID3_FRAMES = {
    "title": id3.TIT2, "artist": id3.TPE1, "album": id3.TALB, "albumArtist": id3.TPE2,
    "genre": id3.TCON, "year": id3.TDRC, "trackNumber": id3.TRCK, "discNumber": id3.TPOS,
    "isrc": id3.TSRC, "composer": id3.TCOM, "grouping": id3.TIT1, "publisher": id3.TPUB,
    "copyright": id3.TCOP, "bpmTag": id3.TBPM, "initialKey": id3.TKEY,
}
MP4_KEYS = {
    "title": "\xa9nam", "artist": "\xa9ART", "album": "\xa9alb", "albumArtist": "aART",
    "genre": "\xa9gen", "year": "\xa9day", "comments": "\xa9cmt", "composer": "\xa9wrt",
    "grouping": "\xa9grp", "copyright": "cprt",
}
MP4_FREEFORM = {
    "isrc": "----:com.apple.iTunes:ISRC", "initialKey": "----:com.apple.iTunes:initialkey",
    "publisher": "----:com.apple.iTunes:LABEL",
}
XIPH_KEYS = {
    "title": "TITLE", "artist": "ARTIST", "album": "ALBUM", "albumArtist": "ALBUMARTIST",
    "genre": "GENRE", "year": "DATE", "trackNumber": "TRACKNUMBER", "discNumber": "DISCNUMBER",
    "comments": "COMMENT", "isrc": "ISRC", "composer": "COMPOSER", "grouping": "GROUPING",
    "publisher": "LABEL", "copyright": "COPYRIGHT", "bpmTag": "BPM", "initialKey": "INITIALKEY",
}
INFO_KEYS = {
    "title": b"INAM", "artist": b"IART", "album": b"IPRD", "genre": b"IGNR", "year": b"ICRD",
    "trackNumber": b"IPRT", "comments": b"ICMT", "copyright": b"ICOP",
}


def mime_of(data):
    if data.startswith(b"\x89PNG"):
        return "image/png"
    if data.startswith(b"\xff\xd8\xff"):
        return "image/jpeg"
    return "application/octet-stream"


def id3_tag(tags, cover, extra, version):
    tag = id3.ID3()
    for field, frame in ID3_FRAMES.items():
        if field in tags:
            tag.add(frame(encoding=3, text=[tags[field]]))
    comments = extra.get("comments")
    if comments is None and "comments" in tags:
        comments = [["", tags["comments"]]]
    for desc, text in comments or []:
        tag.add(id3.COMM(encoding=3, lang="eng", desc=desc, text=[text]))
    if cover is not None:
        tag.add(id3.APIC(encoding=3, mime=mime_of(cover), type=3, desc="", data=cover))
    if version == 3:
        tag.update_to_v23()
    return tag


def id3v1_block(fields):
    def field(name, size):
        return fields.get(name, "").encode("latin-1")[:size].ljust(size, b"\0")
    return (b"TAG" + field("title", 30) + field("artist", 30) + field("album", 30)
            + b"2001" + b"\0" * 30 + b"\xff")


def info_chunk(tags):
    body = b"INFO"
    for field, key in INFO_KEYS.items():
        if field in tags:
            value = tags[field].encode("utf-8") + b"\0"
            body += key + struct.pack("<I", len(value)) + value
            if len(value) % 2:
                body += b"\0"
    return b"LIST" + struct.pack("<I", len(body)) + body


def write_one(entry):
    path = entry["path"]
    if entry.get("base"):
        shutil.copyfile(entry["base"], path)
    tags = entry.get("tags", {})
    extra = entry.get("extra", {})
    cover = None
    if entry.get("cover") is not None:
        with open(entry["cover"], "rb") as f:
            cover = f.read()
    container = entry["container"]
    if container in ("id3v23", "id3v24", "aac"):
        version = 3 if container == "id3v23" else 4
        tag = id3_tag(tags, cover, extra, version)
        tag.save(path, v1=0, v2_version=version)
        if "id3v1" in extra:
            with open(path, "ab") as f:
                f.write(id3v1_block(extra["id3v1"]))
    elif container == "mp4":
        audio = MP4(path)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.clear()
        for field, key in MP4_KEYS.items():
            if field in tags:
                audio.tags[key] = [tags[field]]
        for field, key in MP4_FREEFORM.items():
            if field in tags:
                audio.tags[key] = [MP4FreeForm(tags[field].encode("utf-8"))]
        for field, key in (("trackNumber", "trkn"), ("discNumber", "disk")):
            if field in tags:
                number, _, total = tags[field].partition("/")
                audio.tags[key] = [(int(number), int(total or 0))]
        if "bpmTag" in tags:
            audio.tags["tmpo"] = [int(float(tags["bpmTag"]))]
        if cover is not None:
            kind = MP4Cover.FORMAT_PNG if cover.startswith(b"\x89PNG") else MP4Cover.FORMAT_JPEG
            audio.tags["covr"] = [MP4Cover(cover, imageformat=kind)]
        audio.save()
    elif container == "flac":
        audio = FLAC(path)
        audio.clear_pictures()
        if audio.tags is not None:
            audio.tags.clear()
        for field, key in XIPH_KEYS.items():
            if field in tags:
                audio[key] = [tags[field]]
        if cover is not None:
            picture = Picture()
            picture.type = 3
            picture.mime = mime_of(cover)
            picture.data = cover
            audio.add_picture(picture)
        audio.save()
    elif container == "wav-id3":
        audio = WAVE(path)
        audio.add_tags()
        tag = id3_tag(tags, cover, extra, 3)
        for frame in tag.values():
            audio.tags.add(frame)
        audio.save(v2_version=3)
    elif container == "wav-info":
        with open(path, "rb") as f:
            data = f.read()
        data += info_chunk(tags)
        data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
        with open(path, "wb") as f:
            f.write(data)
    elif container == "aiff":
        audio = AIFF(path)
        audio.add_tags()
        tag = id3_tag(tags, cover, extra, 4)
        for frame in tag.values():
            audio.tags.add(frame)
        audio.save(v2_version=4)
    else:
        raise SystemExit("unknown container " + container)
    write_extra_items(path, container, extra)


def info_entries(items):
    body = b""
    for key, text in items:
        value = text.encode("utf-8") + b"\0"
        body += key.encode("latin-1") + struct.pack("<I", len(value)) + value
        if len(value) % 2:
            body += b"\0"
    return body


def add_info_entries(path, items):
    """Appends entries to the file's LIST/INFO chunk, or adds such a chunk."""
    with open(path, "rb") as f:
        data = f.read()
    body = info_entries(items)
    offset = 12
    while offset + 8 <= len(data):
        name = data[offset:offset + 4]
        size = struct.unpack("<I", data[offset + 4:offset + 8])[0]
        if name == b"LIST" and data[offset + 8:offset + 12] == b"INFO":
            end = offset + 8 + size
            data = (data[:offset + 4] + struct.pack("<I", size + len(body)) + data[offset + 8:end]
                    + body + data[end:])
            break
        offset += 8 + size + (size & 1)
    else:
        data += b"LIST" + struct.pack("<I", 4 + len(body)) + b"INFO" + body
    data = data[:4] + struct.pack("<I", len(data) - 8) + data[8:]
    with open(path, "wb") as f:
        f.write(data)


def id3_item(key, text):
    if key.startswith("TXXX:"):
        return id3.TXXX(encoding=3, desc=key[5:], text=[text])
    if key.startswith("COMM:"):
        return id3.COMM(encoding=3, lang="eng", desc=key[5:], text=[text])
    return id3.Frames[key](encoding=3, text=[text])


def write_extra_items(path, container, extra):
    items = extra.get("items", [])
    pictures = [(kind, base64.b64decode(data)) for kind, data in extra.get("pictures", [])]
    if not items and not pictures:
        return
    if container in ("id3v23", "id3v24", "aac", "wav-id3", "aiff"):
        if container == "wav-id3":
            audio = WAVE(path)
        elif container == "aiff":
            audio = AIFF(path)
        else:
            audio = None
        tag = audio.tags if audio is not None else id3.ID3(path)
        for key, text in items:
            tag.add(id3_item(key, text))
        for index, (kind, data) in enumerate(pictures):
            tag.add(id3.APIC(encoding=3, mime=mime_of(data), type=kind, desc=str(index), data=data))
        version = 3 if container in ("id3v23", "wav-id3") else 4
        if audio is not None:
            audio.save(v2_version=version)
        else:
            tag.save(path, v1=0, v2_version=version)
    elif container == "mp4":
        audio = MP4(path)
        for key, text in items:
            if key.startswith("----:"):
                audio.tags[key] = [MP4FreeForm(text.encode("utf-8"))]
            else:
                audio.tags[key] = [text]
        if pictures:
            audio.tags["covr"] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_PNG
                                           if data.startswith(b"\x89PNG") else MP4Cover.FORMAT_JPEG)
                                  for _kind, data in pictures]
        audio.save()
    elif container == "flac":
        audio = FLAC(path)
        for key, text in items:
            audio[key] = (audio.get(key) or []) + [text]
        for kind, data in pictures:
            picture = Picture()
            picture.type = kind
            picture.mime = mime_of(data)
            picture.data = data
            audio.add_picture(picture)
        audio.save()
    elif container == "wav-info":
        add_info_entries(path, items)


def read_all(paths):
    """Tags and pictures of each file, the way a tag reader would take them."""
    import mutagen
    files = pictures = 0
    for path in paths:
        try:
            audio = mutagen.File(path)
        except mutagen.MutagenError:
            # mutagen takes an ADTS stream behind an ID3 tag for MP3 and gives up on its
            # audio; the tag itself still reads.
            audio = None
            try:
                tags = id3.ID3(path)
            except mutagen.MutagenError:
                continue
        else:
            if audio is None:
                continue
            tags = audio.tags
        files += 1
        if tags is not None:
            for _key, value in tags.items():
                str(value)
            if isinstance(tags, id3.ID3):
                pictures += len(tags.getall("APIC"))
            elif "covr" in tags:
                pictures += len(tags["covr"])
        if audio is not None and hasattr(audio, "pictures"):
            pictures += len(audio.pictures)
    print(files, pictures)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "read"):
        raise SystemExit(__doc__)
    if sys.argv[1] == "write":
        with open(sys.argv[2], encoding="utf-8") as f:
            spec = json.load(f)
        for entry in spec["files"]:
            write_one(entry)
    else:
        with open(sys.argv[2], encoding="utf-8") as f:
            read_all([line.rstrip("\n") for line in f if line.strip()])


if __name__ == "__main__":
    main()
