# cmake -DMARKDOWN=markdown_py -DGUIDE=guide.md -DPAGE=guide.html.in -DOUTPUT=guide.html -P guide_html.cmake
# The guide as a web page: its Markdown, tables included, made HTML by
# Python-Markdown and put in the page, whose title is the guide's heading.
execute_process(COMMAND ${MARKDOWN} -x tables -o html ${GUIDE} OUTPUT_VARIABLE _body COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${GUIDE} _headings REGEX "^# ")
list(GET _headings 0 _heading)
string(REGEX REPLACE "^# " "" _title "${_heading}")
file(READ ${PAGE} _page)
string(REPLACE "@TITLE@" "${_title}" _page "${_page}")
string(REPLACE "@BODY@" "${_body}" _page "${_page}")
file(WRITE ${OUTPUT} "${_page}")
