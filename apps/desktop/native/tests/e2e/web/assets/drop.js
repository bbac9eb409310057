// A page that takes drops, as a conversation view attaching files would: records
// what each drop carried, file contents included.
window.drops = [];
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => {
  event.preventDefault();
  const record = {
    types: [...event.dataTransfer.types],
    uris: event.dataTransfer.getData("text/uri-list"),
    files: [],
  };
  window.drops.push(record);
  for (const file of event.dataTransfer.files) {
    const entry = { name: file.name, size: file.size, text: null };
    record.files.push(entry);
    file.text().then((text) => (entry.text = text));
  }
});
