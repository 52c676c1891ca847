# Shown by the editor test: its text must stay text.
$markup = "</textarea><script>window.ran = 1</script> & <b>bold</b>"
