-- 由“文本文件夹”项目推送到 模块:演示配置读取；模板:演示配置 调用它，
-- 从 JSON 数据页 Data:演示配置.json 中读出一项
local p = {}

function p.get(frame)
    local page = mw.title.new('Data:演示配置.json')
    local data = mw.text.jsonDecode(page:getContent() or '{}')
    local value = data[frame.args[1]]
    if type(value) == 'table' then
        return table.concat(value, '、')
    end
    return tostring(value or '')
end

return p
