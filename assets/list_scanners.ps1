# Lists the devices that Windows Image Acquisition knows, one line each: DEVICE|id|name, then
# DONE; or ERROR|hresult|message.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

function L([string]$Text) {
    [Console]::Out.Write($Text + "`n")
    [Console]::Out.Flush()
}

try {
    $manager = New-Object -ComObject WIA.DeviceManager
    foreach ($info in $manager.DeviceInfos) {
        # A line break inside a name would end its line early.
        $name = [string]$info.Properties.Item('Name').Value
        L ('DEVICE|' + $info.DeviceID + '|' + ($name -replace "[`r`n]+", ' '))
    }
    L 'DONE'
} catch {
    $ex = $_.Exception
    if ($null -ne $ex.InnerException) { $ex = $ex.InnerException }
    L ('ERROR|' + ('{0:X8}' -f $ex.HResult) + '|' + $ex.Message)
}
