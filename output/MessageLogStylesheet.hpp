// The stylesheet an MSN Messenger history names (MessageLog.xsl beside the file), so that the history
// opens in a browser as a conversation. Our own: a page per file, a heading per session, one line
// per entry. Message styles are not applied: they are another program's text, and CSS from a log
// could make the browser fetch things.
#pragma once

#include <string_view>

namespace morvath {

// Histories refer to the sheet by this name, so changing it cuts off those already written from
// newly written sheets. The name is UTF-16 text, whereas the sheet below is narrow bytes that have
// to agree with the UTF-8 its declaration states; non-ASCII characters are best kept as
// references, as &#8212; is.
inline constexpr std::u16string_view kMessageLogStylesheetName = u"MessageLog.xsl";

// The literal opens directly with the XML declaration, since not even a space may precede it. One
// template walks the root's children in document order and compares each with its nearest
// preceding sibling, so a heading marks a change of SessionID, not a distinct one: IDs 1, 1, 2, 1
// give three headings. A heading shows its first entry's date; later rows repeat the date only
// where it changes within the session. The string() calls matter when an attribute is missing: in
// XPath 1.0 a comparison with an empty node-set is false even for !=, so the change would go
// unnoticed. Parentheses in (.//From)[1] pick the entry's first match overall, not the first under
// each parent.
inline constexpr std::string_view kMessageLogStylesheet = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<!-- Shows an MSN Messenger message history as a conversation. Written by Ombrisk beside the
     histories it creates; a file of this name that is already there is kept. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta charset="UTF-8"/>
        <title>Message history</title>
        <style>
          body { font-family: "DejaVu Sans", "Segoe UI", Tahoma, sans-serif; margin: 1.5em 2em; color: #1d1d1f; background: #fbfbfd; }
          h1 { font-size: 1.3em; font-weight: 600; margin: 0 0 1em; }
          th { text-align: left; }
          h2 { font-size: 0.95em; font-weight: 600; color: #4a5568; margin: 1.4em 0 0.3em; padding-bottom: 0.2em; border-bottom: 1px solid #d8dde6; }
          table { border-collapse: collapse; width: 100%; }
          td { vertical-align: top; padding: 0.15em 0.6em 0.15em 0; }
          td.when { width: 1%; color: #718096; white-space: nowrap; font-size: 0.85em; padding-top: 0.25em; }
          td.who { width: 1%; font-weight: 600; white-space: nowrap; color: #2b4c7e; }
          td.to { width: 1%; color: #718096; font-size: 0.85em; white-space: nowrap; padding-top: 0.25em; }
          td.text { white-space: pre-wrap; }
          tr.event td.text { font-style: italic; color: #6b4f1d; }
          p.empty { color: #718096; }
        </style>
      </head>
      <body>
        <h1>Message history</h1>
        <xsl:if test="not(/*/*)">
          <p class="empty">This history holds no messages.</p>
        </xsl:if>
        <table>
          <xsl:for-each select="/*/*">
            <xsl:if test="position() = 1 or string(@SessionID) != string(preceding-sibling::*[1]/@SessionID)">
              <tr><th colspan="4"><h2>Session <xsl:value-of select="@SessionID"/> &#8212; <xsl:value-of select="@Date"/></h2></th></tr>
            </xsl:if>
            <tr>
              <xsl:attribute name="class">
                <xsl:choose>
                  <xsl:when test="local-name() = 'Message'">message</xsl:when>
                  <xsl:otherwise>event</xsl:otherwise>
                </xsl:choose>
              </xsl:attribute>
              <td class="when">
                <xsl:if test="position() != 1 and string(@SessionID) = string(preceding-sibling::*[1]/@SessionID) and string(@Date) != string(preceding-sibling::*[1]/@Date)">
                  <xsl:value-of select="@Date"/><xsl:text> </xsl:text>
                </xsl:if>
                <xsl:value-of select="@Time"/>
              </td>
              <td class="who"><xsl:value-of select="(.//From)[1]/User[1]/@FriendlyName"/></td>
              <td class="to">
                <xsl:if test="(.//To)[1]/User">
                  <xsl:text>to </xsl:text>
                  <xsl:for-each select="(.//To)[1]/User">
                    <xsl:if test="position() &gt; 1">, </xsl:if>
                    <xsl:value-of select="@FriendlyName"/>
                  </xsl:for-each>
                </xsl:if>
              </td>
              <td class="text"><xsl:value-of select="(.//Text)[1]"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
)XSL";

}  // namespace morvath
