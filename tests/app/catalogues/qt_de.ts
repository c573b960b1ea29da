<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QtTest</name>
    <message>
        <source>Qt text</source>
        <translation>Qt-Text</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Shared</source>
        <translation>Geteilt (Qt)</translation>
    </message>
</context>
</TS>
